// The list box control of dialog templates. Internal to the layer; dialogs reach it
// through Dialog's List... functions.
//
// A single-selection list of one-line texts that keeps its items itself and draws only
// the rows on the screen: adding items costs no more than keeping them, and showing a
// list of any length costs what its visible rows cost. A text wider than the box is cut
// at its edge. It reports a selection change by the user (mouse or keyboard) as a list
// box event and a double click as one too; changes made through its functions report
// nothing. The selected item stays selected while others are added or removed before it.
#pragma once

#include <wx/vlbox.h>

#include <string>
#include <vector>

namespace platform::ui {

class ListBoxControl : public wxVListBox {
  public:
    ListBoxControl(wxWindow* parent, int id, const wxPoint& at, const wxSize& size, long style);

    [[nodiscard]] unsigned Count() const { return static_cast<unsigned>(items_.size()); }
    /// The item's text (UTF-8); the index must be below Count().
    [[nodiscard]] const std::string& Text(unsigned index) const { return items_[index]; }
    /// Inserts a text before `index` (Count() appends); returns its index.
    unsigned Insert(unsigned index, std::string text);
    /// Removes an item; the index must be below Count(). Removing the selected item
    /// leaves no selection.
    void Remove(unsigned index);
    /// Replaces every item; `selection` is the index to select afterwards, or -1.
    void Assign(std::vector<std::string> items, int selection);

  protected:
    void OnDrawItem(wxDC& dc, const wxRect& rect, size_t n) const override;
    wxCoord OnMeasureItem(size_t n) const override;

  private:
    void Changed(int selection);

    std::vector<std::string> items_;
};

}  // namespace platform::ui
