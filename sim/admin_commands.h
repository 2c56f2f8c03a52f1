// Commands of the admin interface (corvane-simctl, or any client of the admin socket):
//
//   list                                   one line per device
//   show SERIAL                            settings, ports and queues of one device
//   offline SERIAL PORT on|off             take a port off line or back
//   paper-out SERIAL PORT on|off           a port runs out of paper, or gets it back
//   add-job SERIAL PORT FILE USER HOST SIZE   put a job into a port's queue
//   clear SERIAL PORT                      empty a port's queue
//   stop SERIAL                            the device answers nothing until started
//   start SERIAL                           the device serves again
//   unaddress SERIAL                       forget its address; it waits for a RARP reply
//   print-rate BYTES_PER_SECOND            printing speed of every device (0: jobs stay)
//   help                                   this list
//
// PORT is lpt1, lpt2, com1 or com2 and must be present on the device's model. Every
// change is saved in the state file before "ok" is answered.
#pragma once
