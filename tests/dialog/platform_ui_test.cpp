// The dialog layer with real windows on a virtual display: templates, message maps,
// keys, control access, message boxes, timers, the system menu, cursor and capture.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/listbox.h>
#include <wx/statbox.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/application.h"
#include "platform/ui/box_items.h"
#include "platform/ui/cursor.h"
#include "platform/ui/dialog.h"
#include "platform/ui/list_box.h"
#include "platform/ui/resources.h"
#include "platform/ui/single_instance.h"
#include "platform/ui/testing/events.h"
#include "platform/ui/testing/modal_recorder.h"
#include "tests/support/window_manager.h"
#include "tests/support/x_input.h"

namespace {

using namespace platform::ui;
using platform::ui::testing::kLeftOpen;
using platform::ui::testing::ModalRecorder;
using platform::ui::testing::NativeWindowId;
using platform::ui::testing::PressKey;
using platform::ui::testing::Pump;
using platform::ui::testing::RunModal;

// Ids for the controls of kControls, each distinct so that FindWindowById in Control finds exactly
// one window; the label and the icon use IDC_STATIC because no test looks them up.
constexpr int kGroup = 1001;
constexpr int kEdit = 1002;
constexpr int kCheck = 1003;
constexpr int kCombo = 1004;
constexpr int kSortedCombo = 1005;
constexpr int kList = 1006;
constexpr int kApply = 1007;
constexpr int kOther = 1008;

// Given out of order on purpose: the plain combo box keeps them as b, a, C, while the sorted one
// yields a, b, C, so letter case is ignored (byte order would put "C" first).
constexpr const char* kComboItems[] = {"b", "a", "C"};

// Each row is id, kind, text, then x, y, width and height in dialog units, then styles and, for
// combo boxes, the initial items. Both kTemplate and kMonoTemplate use these rows, so pixel
// positions differ only through the font. The icon row names icon "1", which SetUp registers.
constexpr ControlTemplate kControls[] = {
    {IDC_STATIC, ControlKind::Label, "Name", 7, 10, 40, 8},
    {kGroup, ControlKind::GroupBox, " Group ", 5, 30, 120, 60},
    {kEdit, ControlKind::Edit, "", 50, 8, 80, 12, style::Border | style::TabStop},
    {kCheck, ControlKind::CheckBox, "Tick", 10, 40, 50, 10, style::TabStop},
    {kCombo, ControlKind::ComboBox, "", 10, 55, 50, 40, style::VScroll | style::TabStop,
     kComboItems},
    {kSortedCombo, ControlKind::ComboBox, "", 70, 55, 50, 40,
     style::Sort | style::VScroll | style::TabStop, kComboItems},
    {kList, ControlKind::ListBox, "", 140, 8, 60, 50,
     style::Sort | style::Notify | style::VScroll | style::Border | style::TabStop},
    {kApply, ControlKind::PushButton, "Apply", 140, 70, 50, 14,
     style::DefaultButton | style::TabStop},
    {kOther, ControlKind::PushButton, "Other", 140, 90, 50, 14, style::TabStop},
    {IDC_STATIC, ControlKind::Icon, "1", 10, 95, 18, 20},
};

// Gives no font, so the dialog uses the default face; its point size is still compared with
// t->font.points.
constexpr DialogTemplate kTemplate{
    .resourceId = 900, .caption = "Layer Test", .cx = 210, .cy = 120, .controls = kControls};

// Same controls with a font asked for by name. The test expects a fixed-width "Liberation Mono" of
// 10 points, so the requested face is not the one in use, and dialog units convert to other pixel
// sizes than with kTemplate.
constexpr DialogTemplate kMonoTemplate{.resourceId = 901,
                                       .caption = "Mono",
                                       .cx = 100,
                                       .cy = 50,
                                       .font = {"Courier New", 10},
                                       .controls = kControls};

// Registered as icon 1 in SetUp before each test, so the Icon row of kControls can find it.
const char* const kIcon[] = {"2 2 1 1", "  c #000080", "  ", "  "};

// Logs every handler it sees into calls in the order they arrive, and each timer id into ticks.
// The tests compare these logs, so each override that also calls the Dialog base keeps the base
// behaviour as well as the log.
class TestDlg : public Dialog {
  public:
    explicit TestDlg(const DialogTemplate& t = kTemplate);

    // Calls the base first, then logs "init". With endInInit set it ends with 42 while still
    // initialising; EndDialogDuringInitialisation expects DoModal to return 42 without the dialog
    // ever showing.
    bool OnInitDialog() override {
        Dialog::OnInitDialog();
        calls.push_back("init");
        if (endInInit) EndDialog(42);
        return true;
    }
    // Logs and then lets the base end the dialog with IDOK, as MessageMapRoutesNotifications
    // checks through IsRunning and the result.
    void OnOK() override {
        calls.push_back("OnOK");
        Dialog::OnOK();
    }
    // Escape, the close box, Alt+F4 and a chosen close command all end up here, logged as
    // "OnCancel" before the base ends with IDCANCEL.
    void OnCancel() override {
        calls.push_back("OnCancel");
        Dialog::OnCancel();
    }
    // Records the id only, so TimersHaveIdsTickAndStop can tell which of several timers fired.
    void OnTimer(UINT_PTR id) override { ticks.push_back(id); }
    // Logs "sys <id>" before handing on to the base. For the close command the base goes on to
    // OnCancel, which gives the pairs such as "sys 61536", "OnCancel" in the expected logs.
    void OnSysCommand(UINT id, LPARAM param) override {
        calls.push_back("sys " + std::to_string(id));
        Dialog::OnSysCommand(id, param);
    }
    // Lets the capture tests see that a click reached the dialog itself and not the control under
    // the pointer.
    void OnLButtonDown() override { calls.push_back("down"); }

    // Reached only through kMessageMap. None of them ends the dialog, so a dialog whose default
    // button fires stays open.
    void OnApply() { calls.push_back("apply"); }
    void OnOther() { calls.push_back("other"); }
    void OnCheck() { calls.push_back("check"); }
    void OnComboSel() { calls.push_back("combo sel"); }
    void OnListSel() { calls.push_back("list sel"); }
    void OnEditFocus() { calls.push_back("edit focus"); }

    // Tests reset this after setup, because focus changes during setup add entries such as "edit
    // focus".
    std::vector<std::string> calls;
    std::vector<UINT_PTR> ticks;
    bool endInInit = false;

    // The dispatch table given to the Dialog constructor. IDOK and IDCANCEL have no entries, so
    // those commands fall back to OnOK and OnCancel.
    static const MessageEntry kMessageMap[];
};

// kSortedCombo has no entry on purpose: MessageMapRoutesNotifications sends it a selection event
// and expects nothing in calls.
const MessageEntry TestDlg::kMessageMap[] = {
    OnBnClicked(kApply, &TestDlg::OnApply),     OnBnClicked(kOther, &TestDlg::OnOther),
    OnBnClicked(kCheck, &TestDlg::OnCheck),     OnCbnSelchange(kCombo, &TestDlg::OnComboSel),
    OnLbnSelchange(kList, &TestDlg::OnListSel), OnEnSetfocus(kEdit, &TestDlg::OnEditFocus),
};

TestDlg::TestDlg(const DialogTemplate& t) : Dialog(t, kMessageMap) {}

// Searches only the children of dlg and gives nullptr for an id not in the template, so callers
// that dereference it rely on the id being present.
wxWindow* Control(Dialog& dlg, int id) {
    return wxWindow::FindWindowById(id, &dlg);
}

// SetUp registers the icon anew for each test. recorder is a member, so each test starts with an
// empty record of shown windows and message boxes.
class PlatformUi : public ::testing::Test {
  protected:
    void SetUp() override { RegisterIcon(1, kIcon); }
    ModalRecorder recorder;
};

// The client size and control rectangles are compared with ConvertDialogToPixels of the template
// numbers. This makes the check hold for whatever font each template gets; for example, the edit
// field of kTemplate must sit at the pixel equivalent of (50, 8).
TEST_F(PlatformUi, TemplateBuildsControlsInDialogUnitsWithTheTemplateFont) {
    for (const DialogTemplate* t : {&kTemplate, &kMonoTemplate}) {
        SCOPED_TRACE(t->caption);
        TestDlg dlg(*t);
        RunModal(recorder, dlg, [&] {
            EXPECT_EQ(dlg.GetWindowText(), t->caption);
            EXPECT_EQ(dlg.GetClientSize(), dlg.ConvertDialogToPixels(wxSize(t->cx, t->cy)));
            wxWindow* edit = Control(dlg, kEdit);
            ASSERT_NE(edit, nullptr);
            EXPECT_EQ(edit->GetPosition(), dlg.ConvertDialogToPixels(wxPoint(50, 8)));
            EXPECT_EQ(edit->GetSize(), dlg.ConvertDialogToPixels(wxSize(80, 12)));
            EXPECT_EQ(Control(dlg, kApply)->GetPosition(),
                      dlg.ConvertDialogToPixels(wxPoint(140, 70)));
            EXPECT_NE(wxDynamicCast(Control(dlg, kGroup), wxStaticBox), nullptr);
            EXPECT_NE(wxDynamicCast(Control(dlg, kCheck), wxCheckBox), nullptr);
            EXPECT_NE(dynamic_cast<ListBoxControl*>(Control(dlg, kList)), nullptr);
            EXPECT_EQ(dlg.GetFont().GetPointSize(), t->font.points);
            if (t == &kMonoTemplate) {
                EXPECT_EQ(dlg.GetFont().GetFaceName(), "Liberation Mono");
                EXPECT_TRUE(dlg.GetFont().IsFixedWidth());
            }
            dlg.EndDialog(IDOK);
        });
    }
}

// A single label in a caption-less modal frame. The pump lets layout run first, so that a later
// resize or move of the only child would show up in the checks.
TEST_F(PlatformUi, ALoneControlKeepsItsTemplatePlace) {
    static constexpr ControlTemplate lone[] = {
        {IDC_STATIC, ControlKind::Label, "Please wait", 5, 10, 100, 15}};
    static constexpr DialogTemplate t{.resourceId = 903,
                                      .caption = "",
                                      .cx = 120,
                                      .cy = 30,
                                      .styles = dialog_style::ModalFrame,
                                      .controls = lone};
    TestDlg dlg(t);
    RunModal(recorder, dlg, [&] {
        Pump(std::chrono::milliseconds(50));
        const wxWindowList& children = dlg.GetChildren();
        ASSERT_EQ(children.size(), 1U);
        EXPECT_EQ(children.front()->GetPosition(), dlg.ConvertDialogToPixels(wxPoint(5, 10)));
        EXPECT_EQ(children.front()->GetSize(), dlg.ConvertDialogToPixels(wxSize(100, 15)));
    });
}

TEST_F(PlatformUi, TextsAreReadWithAMaximumCountThatCuts) {
    TestDlg dlg;
    RunModal(recorder, dlg, [&] {
        char buffer[8];
        std::memset(buffer, 'x', sizeof buffer);
        dlg.SetDlgItemText(kEdit, "192.168.100.200");
        EXPECT_EQ(dlg.GetDlgItemText(kEdit, buffer, 5), 4);
        EXPECT_STREQ(buffer, "192.");
        EXPECT_EQ(buffer[5], 'x');  // nothing written past the count
        EXPECT_EQ(dlg.GetDlgItemText(kEdit, buffer, 1), 0);
        EXPECT_STREQ(buffer, "");
        EXPECT_EQ(dlg.GetDlgItemText(kEdit, buffer, 0), 0);
        EXPECT_EQ(dlg.GetDlgItemText(kEdit), "192.168.100.200");
        // A cut never splits a character; bytes that are not UTF-8 still show, as Latin-1.
        dlg.SetDlgItemText(kEdit, "ab\xC3\xA9");
        // A count of 4 leaves room for 3 bytes, but the é starts at index 2 and takes two bytes,
        // so only "ab" fits and 2 is returned.
        EXPECT_EQ(dlg.GetDlgItemText(kEdit, buffer, 4), 2);
        EXPECT_STREQ(buffer, "ab");
        dlg.SetDlgItemText(kEdit, "a\xE9\x01z");
        // The stored Latin-1 byte 0xE9 comes back as its two UTF-8 bytes, so a text read back may
        // differ in bytes from the one set.
        EXPECT_EQ(dlg.GetDlgItemText(kEdit), "a\xC3\xA9\x01z");
        // An unknown id reads as an empty text and makes SetDlgItemText report false, without any
        // error being raised.
        EXPECT_EQ(dlg.GetDlgItemText(9999), "");
        EXPECT_FALSE(dlg.SetDlgItemText(9999, "x"));
        dlg.SetWindowText("Title \xC3\xA9");
        EXPECT_EQ(dlg.GetWindowText(), "Title \xC3\xA9");
        dlg.EndDialog(IDOK);
    });
}

TEST_F(PlatformUi, CheckBoxesEnablingAndGroupBoxes) {
    TestDlg dlg;
    RunModal(recorder, dlg, [&] {
        EXPECT_EQ(dlg.IsDlgButtonChecked(kCheck), BST_UNCHECKED);
        dlg.CheckDlgButton(kCheck, BST_CHECKED);
        EXPECT_EQ(dlg.IsDlgButtonChecked(kCheck), BST_CHECKED);
        dlg.CheckDlgButton(kCheck, BST_UNCHECKED);
        EXPECT_EQ(dlg.IsDlgButtonChecked(kCheck), BST_UNCHECKED);
        // Disabling a group box greys the box alone, not the controls drawn inside it.
        dlg.EnableDlgItem(kGroup, false);
        EXPECT_FALSE(dlg.IsDlgItemEnabled(kGroup));
        EXPECT_TRUE(dlg.IsDlgItemEnabled(kCheck));
        EXPECT_TRUE(Control(dlg, kCheck)->IsEnabled());
        // The default button can be disabled like any control; KeysGiveTheDialogManagersCommands
        // relies on this for Enter.
        dlg.EnableDlgItem(kApply, false);
        EXPECT_FALSE(dlg.IsDlgItemEnabled(kApply));
        dlg.EndDialog(IDOK);
    });
}

TEST_F(PlatformUi, ComboBoxesKeepListAndEditFieldAndResetEmptiesBoth) {
    TestDlg dlg;
    RunModal(recorder, dlg, [&] {
        char item[8];
        // Template items: in order, or at their sorted place (letter case aside).
        ASSERT_EQ(dlg.ComboGetCount(kCombo), 3);
        ASSERT_EQ(dlg.ComboGetCount(kSortedCombo), 3);
        std::vector<std::string> plain;
        std::vector<std::string> sorted;
        for (int i = 0; i < 3; ++i) {
            dlg.ComboGetLBText(kCombo, i, item, sizeof item);
            plain.emplace_back(item);
            dlg.ComboGetLBText(kSortedCombo, i, item, sizeof item);
            sorted.emplace_back(item);
        }
        EXPECT_EQ(plain, (std::vector<std::string>{"b", "a", "C"}));
        EXPECT_EQ(sorted, (std::vector<std::string>{"a", "b", "C"}));
        // "B2" goes between "b" and "C" when case is ignored ("b" comes first because it begins
        // "B2"), so the returned insert index is 2. The plain box simply appends "d" at index 3.
        EXPECT_EQ(dlg.ComboAddString(kSortedCombo, "B2"), 2);
        EXPECT_EQ(dlg.ComboAddString(kCombo, "d"), 3);

        // The edit field is separate from the list; nothing is selected by setting it.
        dlg.SetDlgItemText(kCombo, "typed");
        EXPECT_EQ(dlg.GetDlgItemText(kCombo), "typed");
        EXPECT_EQ(dlg.ComboGetCurSel(kCombo), CB_ERR);
        // Selecting returns the index selected, and from then on GetCurSel reports it.
        EXPECT_EQ(dlg.ComboSetCurSel(kCombo, 1), 1);
        EXPECT_EQ(dlg.ComboGetCurSel(kCombo), 1);
        // The plain box holds 4 items at this point (setting the edit text added none), so index 7
        // gives CB_ERR.
        EXPECT_EQ(dlg.ComboGetLBText(kCombo, 7, item, sizeof item), CB_ERR);
        dlg.ComboAddString(kCombo, "a long item text");
        // The new item is at index 4. An 8-byte buffer holds 7 characters plus the NUL, so "a long
        // " comes back with the length 7.
        EXPECT_EQ(dlg.ComboGetLBText(kCombo, 4, item, sizeof item), 7);
        EXPECT_STREQ(item, "a long ");

        // Resetting clears the list, the edit field and the selection together.
        EXPECT_TRUE(dlg.ComboResetContent(kCombo));
        EXPECT_EQ(dlg.ComboGetCount(kCombo), 0);
        EXPECT_EQ(dlg.GetDlgItemText(kCombo), "");
        EXPECT_EQ(dlg.ComboGetCurSel(kCombo), CB_ERR);
        dlg.EndDialog(IDOK);
    });
}

// Sorting ignores letter case, so "Printer-A" comes first, and duplicate texts are both kept.
TEST_F(PlatformUi, SortedListBoxes) {
    TestDlg dlg;
    RunModal(recorder, dlg, [&] {
        for (const char* name : {"printer-b", "Printer-A", "printer-c", "printer-b"}) {
            dlg.ListAddString(kList, name);
        }
        std::vector<std::string> names;
        char text[64];
        for (int i = 0; i < dlg.ListGetCount(kList); ++i) {
            dlg.ListGetText(kList, i, text, sizeof text);
            names.emplace_back(text);
        }
        EXPECT_EQ(names,
                  (std::vector<std::string>{"Printer-A", "printer-b", "printer-b", "printer-c"}));
        EXPECT_EQ(dlg.ListGetCurSel(kList), LB_ERR);
        EXPECT_EQ(dlg.ListSetCurSel(kList, 2), 2);
        EXPECT_EQ(dlg.ListGetCurSel(kList), 2);
        // Returns the count left, here 3. Deleting the selected item leaves nothing selected.
        EXPECT_EQ(dlg.ListDeleteString(kList, 2), 3);
        EXPECT_EQ(dlg.ListGetCurSel(kList), LB_ERR);
        // With 3 items left, index 3 is past the end; both deleting and reading outside the range
        // give LB_ERR.
        EXPECT_EQ(dlg.ListDeleteString(kList, 3), LB_ERR);
        EXPECT_EQ(dlg.ListGetText(kList, 9, text, sizeof text), LB_ERR);
        dlg.EndDialog(IDOK);
    });
}

// Both ways must agree on order. The expected end is "", a, Printer-A, printer-a, printer-b,
// printer-b, PRINTER-B, printer-c, z: the empty text first as a prefix of all, and case-equal
// texts in the order they were added.
TEST_F(PlatformUi, ManyItemsAddedAtOnceEndWhereOneByOneWouldPutThem) {
    const std::vector<std::string> first{"printer-b", "Printer-A", "printer-c", "printer-b"};
    const std::vector<std::string> second{"PRINTER-B", "a", "printer-a", "", "z"};
    TestDlg dlg;
    RunModal(recorder, dlg, [&] {
        const auto items = [&] {
            std::vector<std::string> names;
            char text[64];
            for (int i = 0; i < dlg.ListGetCount(kList); ++i) {
                dlg.ListGetText(kList, i, text, sizeof text);
                names.emplace_back(text);
            }
            return names;
        };
        for (const std::string& name : first) dlg.ListAddString(kList, name.c_str());
        for (const std::string& name : second) dlg.ListAddString(kList, name.c_str());
        const std::vector<std::string> oneByOne = items();
        // Deleting from the back keeps the indices still to be deleted valid.
        for (int i = dlg.ListGetCount(kList) - 1; i >= 0; --i) dlg.ListDeleteString(kList, i);

        // Into an empty box, then into one with a selected item (which stays selected).
        dlg.calls.clear();
        // Returns the new count. The second batch takes it from 4 to 9.
        EXPECT_EQ(dlg.ListAddStrings(kList, first), 4);
        EXPECT_EQ(dlg.ListSetCurSel(kList, 1), 1);  // the first "printer-b"
        EXPECT_EQ(dlg.ListAddStrings(kList, second), 9);
        EXPECT_EQ(items(), oneByOne);
        // The first "printer-b" was selected at index 1. It ends at index 4 after "", "a" and
        // "printer-a" are placed before it, so the selection follows the item and not the index.
        EXPECT_EQ(dlg.ListGetCurSel(kList), 4);
        // An empty batch changes nothing and returns the current count. An unknown id gives
        // LB_ERR.
        EXPECT_EQ(dlg.ListAddStrings(kList, {}), 9);
        EXPECT_EQ(dlg.ListAddStrings(9999, first), LB_ERR);
        EXPECT_TRUE(dlg.calls.empty()) << "adding items reported a selection change";
        dlg.EndDialog(IDOK);
    });
}

// The order of a sorted box for many items at once is exactly the stable sort by the
// item comparison: letters without regard to case, other bytes as they are (also above
// 127), a text before those it begins, equal texts in their given order; through short
// and long ranges, shared prefixes and texts that end where others go on.
TEST(SortedOrder, IsTheStableSortByTheItemComparison) {
    // Sorts the indices and not the texts, so the result is a permutation that can be compared
    // directly with what SortedOrder returns; stable_sort keeps equal texts in their given order.
    const auto stableSorted = [](const std::vector<std::string>& items) {
        std::vector<unsigned> order(items.size());
        for (unsigned i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&items](unsigned a, unsigned b) {
            return CompareItems(items[a], items[b]) < 0;
        });
        return order;
    };
    // Empty, single and a hand-made set mixing case pairs, the empty text, prefixes, duplicates,
    // bytes above 127 and the punctuation between the two letter ranges of ASCII.
    const std::vector<std::vector<std::string>> tables{
        {},
        {"only"},
        {"b", "B", "a", "", "A", "ab", "aB", "Ab", "a", "\xff", "\x80", "Z", "z", "[", "`"},
    };
    for (const auto& items : tables) {
        EXPECT_EQ(SortedOrder(items), stableSorted(items));
    }
    // Random sets of every size from a few items to thousands, from a small alphabet so
    // that equal texts, shared prefixes and texts ending inside others are common.
    std::mt19937 random(17);
    // Holds letters in both cases, punctuation and two bytes above 127, so the comparison of bytes
    // that are not letters is exercised too.
    const std::string alphabet = "aAbB-Zz\x80\xff";
    // From 3 up to 5000 items, with 20 random sets for each size.
    for (const std::size_t size : {3U, 23U, 24U, 25U, 300U, 5000U}) {
        for (int set = 0; set < 20; ++set) {
            std::vector<std::string> items(size);
            for (std::string& text : items) {
                // Every other set: a long prefix that all share, in either case.
                if (set % 2 == 1) {
                    // 40 characters of p or P that compare as equal whatever their case, so the
                    // comparison must go past a long common start.
                    for (int i = 0; i < 40; ++i) text.push_back(random() % 2 == 0 ? 'p' : 'P');
                }
                // From 0 to 6 further characters. A length of 0 makes texts that end where others
                // go on, or texts equal to others.
                const std::size_t length = random() % 7;
                for (std::size_t i = 0; i < length; ++i) {
                    text.push_back(alphabet[random() % alphabet.size()]);
                }
            }
            ASSERT_EQ(SortedOrder(items), stableSorted(items)) << size << " items, set " << set;
        }
    }
}

// The label and the group box are not tab stops, so with the edit field disabled the next tab stop
// in template order is kCheck.
TEST_F(PlatformUi, FirstEnabledTabStopTakesTheFocus) {
    // The edit field comes first in the template; disabled, the focus goes to the next.
    struct FocusDlg : TestDlg {
        // Does not call the base, so "init" is never logged here; the check looks only at the
        // focus, which the dialog sets without this override's help.
        bool OnInitDialog() override {
            EnableDlgItem(kEdit, false);
            return true;
        }
    };
    FocusDlg dlg;
    RunModal(recorder, dlg, [&] {
        Pump(std::chrono::milliseconds(50));
        EXPECT_EQ(dlg.GetFocusedDlgItem(), kCheck);
        dlg.EndDialog(IDOK);
    });
}

// Each event is processed by the control itself and reaches the dialog's message map from there,
// as a toolkit event would.
TEST_F(PlatformUi, MessageMapRoutesNotificationsAndStandardCommands) {
    TestDlg dlg;
    const int result = RunModal(recorder, dlg, [&] {
        // Real control events, as the toolkit sends them.
        wxCommandEvent click(wxEVT_BUTTON, kOther);
        click.SetEventObject(Control(dlg, kOther));
        Control(dlg, kOther)->ProcessWindowEvent(click);
        wxCommandEvent tick(wxEVT_CHECKBOX, kCheck);
        tick.SetEventObject(Control(dlg, kCheck));
        Control(dlg, kCheck)->ProcessWindowEvent(tick);
        wxCommandEvent chosen(wxEVT_COMBOBOX, kCombo);
        chosen.SetEventObject(Control(dlg, kCombo));
        Control(dlg, kCombo)->ProcessWindowEvent(chosen);
        wxCommandEvent listed(wxEVT_LISTBOX, kList);
        listed.SetEventObject(Control(dlg, kList));
        Control(dlg, kList)->ProcessWindowEvent(listed);
        // A notification without an entry does nothing.
        wxCommandEvent unmapped(wxEVT_COMBOBOX, kSortedCombo);
        unmapped.SetEventObject(Control(dlg, kSortedCombo));
        Control(dlg, kSortedCombo)->ProcessWindowEvent(unmapped);
        EXPECT_EQ(dlg.calls,
                  (std::vector<std::string>{"init", "other", "check", "combo sel", "list sel"}));
        EXPECT_TRUE(dlg.IsRunning());
        dlg.SendCommand(IDOK);  // no entry: OnOK ends the dialog
        EXPECT_FALSE(dlg.IsRunning());
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(dlg.calls.back(), "OnOK");
}

// expected always starts with "init" because calls is reset to it after the focus has been set,
// which drops any focus notification.
TEST_F(PlatformUi, KeysGiveTheDialogManagersCommands) {
    struct Case {
        const char* name;
        int key;
        int modifiers;
        int focus;  // control with the focus, 0 for none in particular
        bool disableDefault;
        std::vector<std::string> expected;
        int result;
    };
    // Enter on the edit field fires the default button kApply and leaves the dialog open. On a
    // focused button Enter fires that button instead. With the default button disabled Enter does
    // nothing. Alt+F4 goes through the close system command to OnCancel.
    const Case cases[] = {
        {"escape", WXK_ESCAPE, wxMOD_NONE, 0, false, {"init", "OnCancel"}, IDCANCEL},
        {"enter gives the default button",
         WXK_RETURN,
         wxMOD_NONE,
         kEdit,
         false,
         {"init", "apply"},
         kLeftOpen},
        {"enter on a focused button",
         WXK_RETURN,
         wxMOD_NONE,
         kOther,
         false,
         {"init", "other"},
         kLeftOpen},
        {"enter with the default button disabled",
         WXK_RETURN,
         wxMOD_NONE,
         kEdit,
         true,
         {"init"},
         kLeftOpen},
        {"alt+f4", WXK_F4, wxMOD_ALT, 0, false, {"init", "sys 61536", "OnCancel"}, IDCANCEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDlg dlg;
        const int result = RunModal(recorder, dlg, [&] {
            if (c.focus != 0) {
                dlg.SetFocusToDlgItem(c.focus);
                Pump(std::chrono::milliseconds(20));
            }
            if (c.disableDefault) dlg.EnableDlgItem(kApply, false);
            dlg.calls = {"init"};
            PressKey(dlg, c.key, c.modifiers);
        });
        EXPECT_EQ(dlg.calls, c.expected);
        EXPECT_EQ(result, c.result);
    }
}

// With no default button in the template, Enter falls back to IDOK, which OnOK turns into the
// result.
TEST_F(PlatformUi, EnterWithoutADefaultButtonGivesOk) {
    static constexpr ControlTemplate plain[] = {
        {kEdit, ControlKind::Edit, "", 5, 5, 50, 12, style::Border | style::TabStop}};
    static constexpr DialogTemplate t{
        .resourceId = 902, .caption = "Plain", .cx = 80, .cy = 40, .controls = plain};
    TestDlg dlg(t);
    EXPECT_EQ(RunModal(recorder, dlg, [&] { PressKey(dlg, WXK_RETURN); }), IDOK);
}

// The pumps give the X server time to deliver each move and click, so the checks do not run before
// the events arrive.
TEST_F(PlatformUi, RealInputReachesTheDialog) {
    // Through the X server: a click on a button and the Escape key.
    TestDlg dlg;
    const int result = RunModal(recorder, dlg, [&] {
        dlg.Raise();
        Pump(std::chrono::milliseconds(100));
        dlg.calls.clear();  // the first tab stop took the focus
        wxUIActionSimulator input;
        wxWindow* other = Control(dlg, kOther);
        // Five pixels inside the button's top-left corner, so the click lands on the button and
        // not on its edge.
        input.MouseMove(other->GetScreenRect().GetPosition() + wxPoint(5, 5));
        Pump(std::chrono::milliseconds(50));
        input.MouseClick();
        Pump(std::chrono::milliseconds(100));
        EXPECT_EQ(dlg.calls, (std::vector<std::string>{"other"}));
        input.Char(WXK_ESCAPE);
        Pump(std::chrono::milliseconds(200));
    });
    EXPECT_EQ(result, IDCANCEL);
}

TEST_F(PlatformUi, EndDialogDuringInitialisationEndsBeforeTheDialogShows) {
    TestDlg dlg;
    dlg.endInInit = true;
    // Called directly and not through RunModal, since the dialog ends before any modal loop could
    // run.
    EXPECT_EQ(dlg.DoModal(), 42);
    // The modal loop never ran: the hook saw no dialog.
    EXPECT_TRUE(recorder.Shown().empty());
    EXPECT_FALSE(dlg.IsShown());
}

// Close acts like the close box: it gives the close system command, then OnCancel, then IDCANCEL.
TEST_F(PlatformUi, CloseBoxGivesTheCloseSystemCommand) {
    TestDlg dlg;
    const int result = RunModal(recorder, dlg, [&] { dlg.Close(); });
    EXPECT_EQ(dlg.calls, (std::vector<std::string>{"init", "sys 61536", "OnCancel"}));
    EXPECT_EQ(result, IDCANCEL);
}

TEST_F(PlatformUi, MessageBoxesCarryOwnerCaptionButtonsAndIcon) {
    TestDlg dlg;
    // Answers are used in the order queued, one for each MessageBox call that follows.
    recorder.QueueAnswer(IDOK);
    recorder.QueueAnswer(IDNO);
    recorder.QueueAnswer(IDYES);
    RunModal(recorder, dlg, [&] {
        EXPECT_EQ(dlg.MessageBox("Line one \n\t at two !!!", "Caption"), IDOK);
        EXPECT_EQ(dlg.MessageBox("Sure?", "ASK", MB_YESNO | MB_ICONQUESTION), IDNO);
        // With a null caption the box takes ApplicationName(), which is the program file's name.
        EXPECT_EQ(dlg.MessageBox("No caption", nullptr, MB_YESNO), IDYES);
        dlg.EndDialog(IDOK);
    });
    const auto boxes = recorder.MessageBoxes();
    ASSERT_EQ(boxes.size(), 3U);
    EXPECT_EQ(boxes[0].text, "Line one \n\t at two !!!");
    EXPECT_EQ(boxes[0].caption, "Caption");
    EXPECT_EQ(boxes[0].type, MB_OK);
    EXPECT_EQ(boxes[0].owner, &dlg);
    EXPECT_EQ(boxes[1].type, MB_YESNO | MB_ICONQUESTION);
    // Without a caption: the application's name, the program file's name.
    EXPECT_EQ(boxes[2].caption, "platform_ui_dialog_tests");
    EXPECT_EQ(ApplicationName(), "platform_ui_dialog_tests");
}

TEST_F(PlatformUi, TimersHaveIdsTickAndStop) {
    TestDlg dlg;
    // Before DoModal there is no window to attach a timer to, so 0 is returned.
    EXPECT_EQ(dlg.SetTimer(0, 10), 0U);  // no window yet
    RunModal(recorder, dlg, [&] {
        // An id of 0 asks for a fresh, nonzero id that differs from every other; a nonzero id such
        // as 77 is returned unchanged.
        const UINT_PTR first = dlg.SetTimer(0, 10);
        const UINT_PTR second = dlg.SetTimer(0, 5000);
        EXPECT_NE(first, 0U);
        EXPECT_NE(second, 0U);
        EXPECT_NE(first, second);
        EXPECT_EQ(dlg.SetTimer(77, 5000), 77U);
        EXPECT_EQ(dlg.TimerCount(), 3U);
        // A kill succeeds only once for each live id. 0 is never a live id, and 77 is already gone
        // when it is killed the second time.
        EXPECT_FALSE(dlg.KillTimer(0));  // harmless
        EXPECT_TRUE(dlg.KillTimer(77));
        EXPECT_FALSE(dlg.KillTimer(77));
        // In 100 ms only the 10 ms timer can fire, since the other stays at 5000 ms, so every tick
        // recorded must carry first.
        Pump(std::chrono::milliseconds(100));
        ASSERT_FALSE(dlg.ticks.empty());
        for (UINT_PTR id : dlg.ticks) EXPECT_EQ(id, first);
        EXPECT_TRUE(dlg.KillTimer(first));
        dlg.ticks.clear();
        Pump(std::chrono::milliseconds(50));
        EXPECT_TRUE(dlg.ticks.empty());

        // Makes the next SetTimer fail and return 0; the call after it succeeds again.
        dlg.Testing().failingTimers = 1;
        EXPECT_EQ(dlg.SetTimer(0, 10), 0U);
        EXPECT_NE(dlg.SetTimer(0, 10), 0U);
        dlg.EndDialog(IDOK);
    });
    // Ending the dialog stopped the timers still running.
    EXPECT_EQ(dlg.TimerCount(), 0U);
}

// The chooser stands in for showing the menu and returns the index of the entry picked. The final
// menu is Close, separator, "&About test..." (16) and "Other" (32), so index 2 gives "sys 16" and
// index 3 gives "sys 32".
TEST_F(PlatformUi, SystemMenuHoldsCloseAndTheProgramsEntries) {
    int offered = 0;
    std::vector<SystemMenu::Entry> seen;
    int choose = 2;
    TestDlg dlg;
    dlg.Testing().systemMenuChooser = [&](const SystemMenu& menu) {
        ++offered;
        seen = menu.Entries();
        return choose;
    };
    const int result = RunModal(recorder, dlg, [&] {
        dlg.GetSystemMenu().AppendSeparator();
        dlg.GetSystemMenu().AppendString(16, "&About test...");
        dlg.GetSystemMenu().AppendString(32, "Other");
        // Shift+F10 and a right click on the background open it; choose "&About test...".
        PressKey(dlg, WXK_F10, wxMOD_SHIFT);
        choose = 3;
        wxContextMenuEvent right(wxEVT_CONTEXT_MENU, dlg.GetId(), wxPoint(3, 3));
        right.SetEventObject(&dlg);
        dlg.ProcessWindowEvent(right);
        // A right click in an edit field keeps the field's own menu.
        wxContextMenuEvent inEdit(wxEVT_CONTEXT_MENU, kEdit, wxPoint(3, 3));
        inEdit.SetEventObject(Control(dlg, kEdit));
        // A right click in the edit field must not reach the chooser, which is why offered ends at
        // 3 and not 4.
        Control(dlg, kEdit)->ProcessWindowEvent(inEdit);
        choose = 0;  // Close
        // With index 0, Close, chosen, the Menu key leads on to OnCancel and ends the dialog with
        // IDCANCEL.
        PressKey(dlg, WXK_MENU);
    });
    EXPECT_EQ(offered, 3);
    ASSERT_EQ(seen.size(), 4U);
    EXPECT_EQ(seen[0].command, SC_CLOSE);
    EXPECT_TRUE(seen[1].separator);
    EXPECT_EQ(seen[2].text, "&About test...");
    EXPECT_EQ(dlg.calls,
              (std::vector<std::string>{"init", "sys 16", "sys 32", "sys 61536", "OnCancel"}));
    EXPECT_EQ(result, IDCANCEL);
}

// A wait: a caption-less dialog with no control that can take the focus.
constexpr ControlTemplate kWaitControls[] = {
    {IDC_STATIC, ControlKind::Label, "Please wait ...", 5, 10, 100, 12}};
// Holds nothing that can take the focus and has no default button, so Return and KP_Enter give
// OnOK directly.
constexpr DialogTemplate kWaitTemplate{.resourceId = 905,
                                       .caption = "",
                                       .cx = 120,
                                       .cy = 30,
                                       .styles = dialog_style::ModalFrame,
                                       .controls = kWaitControls};

// During initialisation sets the wait cursor and takes the mouse. previous keeps the cursor that
// was replaced, and each test restores it afterwards so that the next case starts from the arrow.
class CaptureDlg : public TestDlg {
  public:
    explicit CaptureDlg(const DialogTemplate& t = kTemplate) : TestDlg(t) {}
    bool OnInitDialog() override {
        TestDlg::OnInitDialog();
        previous = platform::ui::SetCursor(LoadStandardCursor(IDC_WAIT));
        SetCapture();
        return true;
    }
    Cursor previous;
};

TEST_F(PlatformUi, WaitCursorAndMouseCapture) {
    EXPECT_EQ(platform::ui::GetCursor(), IDC_ARROW);
    CaptureDlg dlg;
    RunModal(recorder, dlg, [&] {
        Pump(std::chrono::milliseconds(100));
        dlg.calls.clear();
        EXPECT_EQ(dlg.previous, IDC_ARROW);
        EXPECT_EQ(platform::ui::GetCursor(), IDC_WAIT);
        EXPECT_TRUE(dlg.HasCapture());
        // With the capture, a click over a control comes to the dialog itself.
        wxUIActionSimulator input;
        // With the capture held, a click over the Other button goes to OnLButtonDown as "down" and
        // not to the button's command.
        input.MouseMove(Control(dlg, kOther)->GetScreenRect().GetPosition() + wxPoint(5, 5));
        input.MouseClick();
        Pump(std::chrono::milliseconds(100));
        EXPECT_EQ(dlg.calls, (std::vector<std::string>{"down"}));
        dlg.ReleaseCapture();
        EXPECT_FALSE(dlg.HasCapture());
        // SetCursor returns the cursor it replaces, so restoring previous gives back IDC_WAIT.
        EXPECT_EQ(platform::ui::SetCursor(dlg.previous), IDC_WAIT);
        dlg.EndDialog(IDOK);
    });
    EXPECT_EQ(platform::ui::GetCursor(), IDC_ARROW);
}

// Keys typed while the dialog holds the mouse, sent through the X server to the focused
// window: a caption-less dialog with no control that can take the focus (a wait, say), and
// a dialog whose edit field has the focus. The toolkit takes the keyboard for captured
// too and holds the dialog's keys back; the dialog must see them all the same.
TEST_F(PlatformUi, RealKeysReachADialogThatHoldsTheMouse) {
    struct Case {
        const char* key;
        const DialogTemplate* dialog;
        std::vector<std::string> calls;
        int result;
    };
    // The wait dialog has no default button, so Return and KP_Enter give OnOK. In kTemplate Return
    // fires the default button kApply, which leaves the dialog open.
    const Case cases[] = {
        {"Escape", &kWaitTemplate, {"OnCancel"}, IDCANCEL},
        {"Return", &kWaitTemplate, {"OnOK"}, IDOK},
        {"KP_Enter", &kWaitTemplate, {"OnOK"}, IDOK},
        {"Escape", &kTemplate, {"OnCancel"}, IDCANCEL},
        {"Return", &kTemplate, {"apply"}, kLeftOpen},  // the default button's command
    };
    namespace x = test_support::x_input;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " in " + std::to_string(c.dialog->resourceId));
        CaptureDlg dlg(*c.dialog);
        const int result = RunModal(recorder, dlg, [&] {
            Pump(std::chrono::milliseconds(100));
            ASSERT_TRUE(dlg.HasCapture());
            // Keys from the X server go to the focused window, so the dialog's own native window
            // is focused before anything is typed.
            ASSERT_TRUE(x::Focus(NativeWindowId(dlg)));
            Pump(std::chrono::milliseconds(50));
            dlg.calls.clear();  // the focus notifications of the window taking the focus
            ASSERT_TRUE(x::Keys({c.key}));
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            // Stops as soon as the dialog ends or logs a handler, and gives up after 2 seconds, so
            // a lost key fails the comparison instead of hanging the test.
            while (dlg.IsRunning() && dlg.calls.empty() && std::chrono::steady_clock::now() < end) {
                Pump(std::chrono::milliseconds(20));
            }
        });
        EXPECT_EQ(dlg.calls, c.calls);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(wxWindow::GetCapture(), nullptr);  // released when the dialog ended
        // Each CaptureDlg set the wait cursor. Restoring it here lets every case, and the next
        // test, start from the arrow.
        platform::ui::SetCursor(dlg.previous);
    }
}

// Under a window manager a new window comes on the screen a moment after the program
// showed it, and the display refuses the mouse to it until then. The capture is taken
// all the same: a click far outside the dialog reaches it. (A few rounds: the moment
// varies.)
TEST_F(PlatformUi, UnderAWindowManagerTheCaptureIsTakenOnceTheDialogIsOnTheScreen) {
    const auto home =
        std::filesystem::temp_directory_path() / ("ui-wm-" + std::to_string(::getpid()));
    // Starts openbox with home as its home directory. The window manager is what delays a new
    // window reaching the screen.
    test_support::WindowManager openbox;
    ASSERT_TRUE(openbox.Start(home.string())) << "openbox did not start";
    namespace x = test_support::x_input;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        CaptureDlg dlg(kWaitTemplate);
        const int result = RunModal(recorder, dlg, [&] {
            // The wait for the capture and the wait for the click share one deadline of 3 seconds
            // for each round.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            while (!dlg.HasCapture() && std::chrono::steady_clock::now() < end) {
                Pump(std::chrono::milliseconds(20));
            }
            dlg.calls.clear();
            // Clicks at the screen position (5, 5). Only the capture can bring that click to the
            // dialog, where it shows up as "down".
            ASSERT_TRUE(x::Click(5, 5));
            while (dlg.calls.empty() && std::chrono::steady_clock::now() < end) {
                Pump(std::chrono::milliseconds(20));
            }
            EXPECT_EQ(dlg.calls, std::vector<std::string>{"down"});
            dlg.EndDialog(IDOK);
        });
        EXPECT_EQ(result, IDOK);
        EXPECT_EQ(wxWindow::GetCapture(), nullptr);
        platform::ui::SetCursor(dlg.previous);
    }
    std::filesystem::remove_all(home);
}

TEST_F(PlatformUi, EditFocusIsReported) {
    TestDlg dlg;
    RunModal(recorder, dlg, [&] {
        dlg.SetFocusToDlgItem(kOther);
        Pump(std::chrono::milliseconds(50));
        // Moving the focus to Other first and then clearing the log ensures that the only entry
        // left comes from the edit field gaining the focus.
        dlg.calls.clear();
        dlg.SetFocusToDlgItem(kEdit);
        Pump(std::chrono::milliseconds(50));
        EXPECT_EQ(dlg.GetFocusedDlgItem(), kEdit);
        dlg.EndDialog(IDOK);
    });
    EXPECT_EQ(dlg.calls, (std::vector<std::string>{"edit focus"}));
}

// The button comes first in the template but lies lower on the screen, so kApply having the focus
// shows that template order decides.
TEST_F(PlatformUi, TheFirstTabStopInTemplateOrderTakesTheFocus) {
    // A button first in template order, below an edit field on the screen: the toolkit
    // alone would focus the edit field.
    static constexpr ControlTemplate buttonFirst[] = {
        {kApply, ControlKind::PushButton, "Apply", 5, 40, 50, 14,
         style::DefaultButton | style::TabStop},
        {kEdit, ControlKind::Edit, "", 5, 5, 50, 12, style::Border | style::TabStop},
    };
    static constexpr DialogTemplate t{
        .resourceId = 904, .caption = "Focus", .cx = 80, .cy = 60, .controls = buttonFirst};
    TestDlg dlg(t);
    RunModal(recorder, dlg, [&] {
        Pump(std::chrono::milliseconds(100));
        EXPECT_EQ(dlg.GetFocusedDlgItem(), kApply);
        dlg.EndDialog(IDOK);
    });
}

TEST_F(PlatformUi, F1OpensTheHelpContents) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("ui-help-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // A minimal help project: the project file names the contents, index and default topic; the
    // contents list one entry pointing to index.html, and the index is empty.
    std::ofstream(dir / "book.hhp")
        << "[OPTIONS]\nContents file=book.hhc\nIndex file=book.hhk\n"
           "Title=Test help\nDefault topic=index.html\n\n[FILES]\nindex.html\n";
    std::ofstream(dir / "book.hhc")
        << "<ul><li><object type=\"text/sitemap\"><param name=\"Name\" value=\"Start\">"
           "<param name=\"Local\" value=\"index.html\"></object></ul>\n";
    std::ofstream(dir / "book.hhk") << "<ul></ul>\n";
    std::ofstream(dir / "index.html") << "<html><body><h1>Contents</h1></body></html>\n";
    SetHelpBook((dir / "book.hhp").string());
    TestDlg dlg;
    RunModal(recorder, dlg, [&] {
        EXPECT_FALSE(IsHelpViewerOpen());
        // The viewer takes the input while it is open: look at it from inside, close it.
        bool opened = false;
        // Queued before F1. PressKey returns only once the viewer has closed, so the check must
        // run from inside the viewer's loop, and it closes the viewer so that PressKey can return.
        dlg.CallAfter([&] {
            opened = IsHelpViewerOpen();
            CloseHelpViewer();
        });
        PressKey(dlg, WXK_F1);
        EXPECT_TRUE(opened);
        dlg.EndDialog(IDOK);
    });
    // Clearing the book keeps this test's files out of later tests, since the directory is removed
    // next.
    SetHelpBook("");
    std::filesystem::remove_all(dir);
}

// A later start asks the running instance in one short line. The running instance
// answers a well-formed request, and any other line (too long, or with what a startup id
// may not hold) it drops without acting on it.
TEST_F(PlatformUi, TheRunningInstanceAnswersOnlyWellFormedRequests) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("ui-instance-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ::chmod(dir.c_str(), 0700);
    const char* oldRuntime = std::getenv("XDG_RUNTIME_DIR");
    const std::string savedRuntime = oldRuntime != nullptr ? oldRuntime : "";
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    {
        const SingleInstance instance("ui-instance", ":97");
        ASSERT_EQ(instance.Result(), SingleInstance::Claim::kFirst);
        // The socket lies in the runtime directory and is named after the program and display,
        // with ':' in ":97" written as '_'.
        const std::string socketPath = (dir / "ui-instance-_97.sock").string();
        // One connection: the line sent, and what came back before the connection closed.
        const auto ask = [&socketPath](const std::string& line) {
            // SOCK_CLOEXEC keeps the socket out of any child started meanwhile; MSG_NOSIGNAL turns
            // a closed peer into an error instead of SIGPIPE.
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
            std::string answer;
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) ==
                    static_cast<ssize_t>(line.size())) {
                char buffer[64];
                pollfd ready{fd, POLLIN, 0};
                while (::poll(&ready, 1, 2000) > 0) {
                    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                    if (n <= 0) break;
                    answer.append(buffer, static_cast<std::size_t>(n));
                }
            }
            ::close(fd);
            return answer;
        };
        struct Case {
            std::string line;
            bool answered;
        };
        // An X time is at most 4294967295, one below 2^32, so 4294967296 is refused. A startup id
        // may be up to 255 characters with no blank or tab, so 256 characters are refused. An
        // exact word is needed, and an unfinished line gets no answer.
        const Case cases[] = {
            {"raise\n", true},
            {"raise 0\n", true},
            {"raise 4294967295\n", true},
            {"raise 1234 launcher-42-host-kitebay-0_TIME1234\n", true},
            {"raise 1234 " + std::string(255, 'i') + "\n", true},
            {"raise 4294967296\n", false},  // not an X time
            {"raise -1\n", false},
            {"raise 1234 two words\n", false},
            {"raise 1234 tab\there\n", false},
            {"raise 1234 \n", false},
            {"raise 1234 " + std::string(256, 'i') + "\n", false},
            {"raise 1234 " + std::string(600, 'i') + "\n", false},
            {"raised\n", false},
            {"show\n", false},
            {"raise", false},  // no end of line within the wait
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.line.substr(0, 40));
            // The request runs on another thread while this thread keeps processing pending
            // events, so that the instance living on this thread can read and answer it.
            auto answer = std::async(std::launch::async, ask, c.line);
            while (answer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
                ProcessPendingEvents();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            EXPECT_EQ(answer.get(), c.answered ? "ok\n" : "");
        }
    }
    // Puts back the previous value, or removes the variable if it was unset before, so later tests
    // see the environment as it was.
    if (oldRuntime != nullptr) {
        ::setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
    } else {
        ::unsetenv("XDG_RUNTIME_DIR");
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
