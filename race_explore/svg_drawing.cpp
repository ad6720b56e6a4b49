// Drawing a picture of one run as SVG: the lanes, the operations down the page, the marks.
#include "race_explore/svg_drawing.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "race_explore/svg.h"

namespace race_explore {
namespace {

// The geometry, in pixels: the text is 12 px monospace, whose characters are taken as
// 7.6 px wide (the common monospace fonts are a little narrower), so that no text runs
// past the edge.
constexpr int margin = 16;
// The column of row numbers, between the left margin and the first lane, which therefore starts at
// 16 + 40 = 56.
constexpr int order_width = 40;
constexpr int lane_width = 136;
// Half the box is 32 of the lane's 68 pixels on each side of its centre; the rest leaves room for
// the delivery diamond, which reaches 48 to the right.
constexpr int box_width = 64;
constexpr int box_height = 18;
// Must stay above box_height: 24 against 18 leaves 3 pixels over and under each box, so that boxes
// in neighbouring rows don't touch.
constexpr int row_height = 24;
constexpr int title_y = 26;
constexpr int caption_y = 48;
constexpr int header_y = 80;
// The top edge of the first row, not its centre. It lies below header_y, the baseline of the lane
// labels, so that the first row clears them.
constexpr int rows_top = 92;
constexpr double char_width = 7.6;

constexpr const char* racing_stroke = "#d9480f";
constexpr const char* racing_fill = "#ffe8cc";
constexpr const char* delivery_fill = "#2b8a3e";

// Rounded up, so that a part of a pixel is never lost: 11 characters take 83.6 and give 84.
// Callers pass a string's size in bytes, so text beyond ASCII is measured too wide rather than too
// narrow.
int text_width(std::size_t characters, double width = char_width) {
  return static_cast<int>(std::ceil(static_cast<double>(characters) * width));
}

// The lanes' order: the listener's processes, then send's, hook-check's, stop's and any
// other's, each role's in the order they first released an operation.
std::vector<std::string> lanes_of(const std::vector<Operation>& operations) {
  std::vector<std::string> keys;
  for (const Operation& operation : operations) {
    if (std::find(keys.begin(), keys.end(), operation.process) == keys.end()) {
      keys.push_back(operation.process);
    }
  }
  // A key is ranked by its first letter alone, so "L/1" goes with "L". For an unknown letter
  // find() gives npos, which min() brings down to 4, after the four known roles; an empty key gets
  // 4 as well, without a call of front().
  const auto rank = [](const std::string& key) {
    const std::string roles = "LSHP";
    return key.empty() ? roles.size() : std::min(roles.find(key.front()), roles.size());
  };
  // The sort has to be stable: keys of equal rank keep the order of first release that the loop
  // above gave them.
  std::stable_sort(keys.begin(), keys.end(),
                   [&rank](const auto& a, const auto& b) { return rank(a) < rank(b); });
  return keys;
}

// "listener (L)", "hook-check (H)", "listener (L/1)"
std::string lane_label(const std::string& key) {
  // The question mark stands in for an empty key, on which front() would be undefined.
  return std::string(role_name(key.empty() ? '?' : key.front())) + " (" + key + ")";
}

// An element's opening: its name and attributes, values escaped.
std::string element(const std::string& name,
                    const std::vector<std::pair<std::string, std::string>>& attributes,
                    bool empty = true) {
  std::string text = "<" + name;
  for (const auto& [key, value] : attributes) text += " " + key + "=\"" + xml_text(value) + "\"";
  // When `empty` is false the element is left open, and the caller has to add its content and its
  // closing tag.
  return text + (empty ? "/>\n" : ">");
}

std::string text_element(int x, int y, const std::string& text,
                         std::vector<std::pair<std::string, std::string>> attributes = {}) {
  // The list is taken by value so that the position can be put in front of the caller's
  // attributes. Callers pass plain text: escaping it beforehand would show the references
  // themselves to the reader.
  attributes.insert(attributes.begin(), {{"x", std::to_string(x)}, {"y", std::to_string(y)}});
  return element("text", attributes, false) + xml_text(text) + "</text>\n";
}

// A diamond of half-width 6 around (x, y).
std::string diamond(int x, int y, const std::string& css_class) {
  const auto point = [](int px, int py) { return std::to_string(px) + "," + std::to_string(py); };
  // Left, top, right and bottom corner in turn: around (10, 20) they are 4,20 10,14 16,20 10,26.
  return element("polygon", {{"class", css_class},
                             {"points", point(x - 6, y) + " " + point(x, y - 6) + " " +
                                            point(x + 6, y) + " " + point(x, y + 6)},
                             {"fill", delivery_fill}});
}

constexpr std::string_view delivery_note = "delivers the token";

// "listener `openat(q/m, read)` = 3"
std::string row_text(const Operation& operation) {
  return operation.text() + " = " + std::to_string(operation.result);
}

// Whether `operation` is `one` of the racing pair (by its process and number).
bool is(const std::optional<Operation>& one, const Operation& operation) {
  // An empty `one` matches no operation, which is how a picture without a pair gets no highlighted
  // row.
  return one && one->process == operation.process && one->index == operation.index;
}

// Where each part of one picture goes, and the parts drawn.
class Drawing {
 public:
  // picture.run is dereferenced at once and must not be null. The initialisers build on one
  // another, lanes_ on operations_ and text_left_ on lanes_. With two lanes and five operations
  // the texts start at 16 + 40 + 272 + 12 = 340 and the rows end at 92 + 120 = 212.
  explicit Drawing(const Picture& picture)
      : picture_(picture),
        operations_(picture.run->operations),
        lanes_(lanes_of(operations_)),
        text_left_(margin + order_width + static_cast<int>(lanes_.size()) * lane_width + 12),
        rows_bottom_(rows_top + static_cast<int>(operations_.size()) * row_height) {
    if (picture.pair) {
      first_ = picture.pair->first;
      second_ = picture.pair->second;
    }
    std::size_t longest = 0;
    for (const Operation& operation : operations_) {
      // The two extra characters, about 15 pixels, cover the gap of 12 that row_drawn() puts
      // before the note.
      longest = std::max(longest, row_text(operation).size() +
                                      (operation.delivers ? delivery_note.size() + 2 : 0));
    }
    // The widest of the rows, the title and the caption decides, with 640 as the least. The title
    // is counted at 9 pixels a character because its font is larger. text_left_ already contains
    // the margin, so it is taken off before the margin is added for all four: with texts from 340
    // and 40 characters, 324 + 304 = 628 loses to 640, and the width is 656.
    width_ = margin + std::max({text_left_ - margin + text_width(longest),
                                text_width(picture.title.size(), 9.0),
                                text_width(picture.caption.size()), 640});
  }

  // SVG paints in document order, so the order here matters: the background and lanes lie under
  // the rows, and the arrow over them. header() leaves the svg element open and it is closed here.
  std::string svg() const {
    std::string svg = header();
    for (std::size_t row = 0; row < operations_.size(); ++row) svg += row_drawn(row);
    return svg + arrow() + legend() + "</svg>\n";
  }

 private:
  // header() takes the document's height from this too, so moving the legend moves the bottom
  // edge: rows ending at 212 put it at 240 and make the height 256.
  int legend_y() const { return rows_bottom_ + 28; }
  // The search succeeds for any operation of this run, because lanes_ was made from the same list.
  // One from elsewhere could give a lane past the last.
  int lane_of(const Operation& operation) const {
    return static_cast<int>(std::find(lanes_.begin(), lanes_.end(), operation.process) -
                            lanes_.begin());
  }
  static int centre_x(int lane) {
    // Lane 0 has its centre at 16 + 40 + 68 = 124, lane 1 at 260.
    return margin + order_width + lane * lane_width + lane_width / 2;
  }
  static int centre_y(std::size_t row) {
    // Row 0 has its centre at 92 + 12 = 104, row 1 at 128.
    return rows_top + static_cast<int>(row) * row_height + row_height / 2;
  }

  // The document's start, the arrow's head, the title and caption, and the lanes.
  std::string header() const {
    const std::string w = std::to_string(width_);
    const std::string h = std::to_string(legend_y() + margin);
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += element("svg",
                   {{"xmlns", "http://www.w3.org/2000/svg"},
                    {"width", w},
                    {"height", h},
                    {"viewBox", "0 0 " + w + " " + h},
                    {"font-family", "monospace"},
                    {"font-size", "12"}},
                   false) +
           "\n";
    // This names the document for the viewer and is not drawn on the page; the visible title is
    // the text element further down.
    svg += "<title>" + xml_text(picture_.title) + "</title>\n";
    // arrow() refers to this marker by its id, so the two must change together. The reference
    // point at 9 of 10 sets the head's tip almost exactly on the line's end.
    svg +=
        "<defs><marker id=\"arrow\" viewBox=\"0 0 10 10\" refX=\"9\" refY=\"5\" "
        "markerWidth=\"8\" markerHeight=\"8\" orient=\"auto\"><path d=\"M0,0 L10,5 L0,10 z\" "
        "fill=\"" +
        std::string(racing_stroke) + "\"/></marker></defs>\n";
    // The white ground comes before everything visible, which it would otherwise cover.
    svg += element("rect", {{"width", w}, {"height", h}, {"fill", "#ffffff"}});
    svg += text_element(margin, title_y, picture_.title,
                        {{"font-size", "15"}, {"font-weight", "bold"}});
    svg +=
        text_element(margin, caption_y, picture_.caption,
                     {{"class", "caption"}, {"fill", picture_.pair ? racing_stroke : "#343a40"}});
    // Right-aligned at x = 46, the same place as the row numbers, so the heading stands over their
    // last digit.
    svg += text_element(margin + order_width - 10, header_y, "#", {{"text-anchor", "end"}});
    for (std::size_t lane = 0; lane < lanes_.size(); ++lane) {
      const int x = centre_x(static_cast<int>(lane));
      svg += text_element(x, header_y, lane_label(lanes_[lane]),
                          {{"class", "lane"}, {"text-anchor", "middle"}, {"font-weight", "bold"}});
      svg += element("line", {{"x1", std::to_string(x)},
                              {"y1", std::to_string(header_y + 6)},
                              {"x2", std::to_string(x)},
                              {"y2", std::to_string(rows_bottom_)},
                              {"stroke", "#adb5bd"},
                              {"stroke-dasharray", "3,3"}});
    }
    return svg;
  }

  // One operation's row: its place in the order, its box in its lane (highlighted for
  // the racing pair, with a diamond beside it for a delivery) and its text.
  std::string row_drawn(std::size_t row) const {
    const Operation& operation = operations_[row];
    const int x = centre_x(lane_of(operation));
    const int y = centre_y(row);
    const bool racing = is(first_, operation) || is(second_, operation);
    std::string svg;
    // Every other row, from the first on, gets a grey band. It is added before the row's number,
    // box and text, since a filled band added later would hide them.
    if (row % 2 == 0) {
      svg += element("rect", {{"x", std::to_string(margin)},
                              {"y", std::to_string(y - row_height / 2)},
                              {"width", std::to_string(width_ - 2 * margin)},
                              {"height", std::to_string(row_height)},
                              {"fill", "#f1f3f5"}});
    }
    // Rows are counted from 1 for the reader. The 4 pixels put the text's baseline below the row's
    // centre, so that the letters themselves look centred.
    svg += text_element(margin + order_width - 10, y + 4, std::to_string(row + 1),
                        {{"text-anchor", "end"}, {"fill", "#868e96"}});
    svg += element("rect", {{"class", racing ? "op racing" : "op"},
                            {"x", std::to_string(x - box_width / 2)},
                            {"y", std::to_string(y - box_height / 2)},
                            {"width", std::to_string(box_width)},
                            {"height", std::to_string(box_height)},
                            {"rx", "3"},
                            {"fill", racing ? racing_fill : "#ffffff"},
                            {"stroke", racing ? racing_stroke : "#495057"},
                            {"stroke-width", racing ? "2" : "1"}});
    // The process key followed by the operation's number: "H" and 2 give "H2".
    svg += text_element(x, y + 4, operation.process + std::to_string(operation.index),
                        {{"text-anchor", "middle"}});
    // Its centre is 42 pixels right of the lane's, so it spans 36 to 48: clear of the box, which
    // ends at 32, and inside the lane, which ends at 68.
    if (operation.delivers) svg += diamond(x + box_width / 2 + 10, y, "delivery");
    // Written without text_element(), which would close the element: the delivery note has to go
    // inside it as a tspan, to follow the text wherever that ends. The text therefore needs its
    // own call of xml_text().
    svg += element("text",
                   {{"class", "op-text"},
                    {"x", std::to_string(text_left_)},
                    {"y", std::to_string(y + 4)},
                    {"fill", racing ? racing_stroke : "#212529"},
                    {"font-weight", racing ? "bold" : "normal"}},
                   false) +
           xml_text(row_text(operation));
    if (operation.delivers) {
      svg += "<tspan dx=\"12\" fill=\"" + std::string(delivery_fill) + "\">" +
             std::string(delivery_note) + "</tspan>";
    }
    return svg + "</text>\n";
  }

  // The arrow from the racing pair's first operation down to its second; nothing without
  // a pair in the run.
  std::string arrow() const {
    const auto row_of = [this](const std::optional<Operation>& one) {
      return std::find_if(operations_.begin(), operations_.end(),
                          [&one](const Operation& operation) { return is(one, operation); });
    };
    const auto from = row_of(first_);
    const auto to = row_of(second_);
    // An absent half of the pair matches no row and so ends up here too. The test also guards the
    // dereferences below.
    if (from == operations_.end() || to == operations_.end()) return "";
    // The line leaves the bottom edge of the first box and ends at the top edge of the second:
    // between rows 1 and 3 it runs from 128 + 9 = 137 to 176 - 9 = 167.
    return element("line",
                   {{"class", "race-arrow"},
                    {"x1", std::to_string(centre_x(lane_of(*from)))},
                    {"y1", std::to_string(centre_y(from - operations_.begin()) + box_height / 2)},
                    {"x2", std::to_string(centre_x(lane_of(*to)))},
                    {"y2", std::to_string(centre_y(to - operations_.begin()) - box_height / 2)},
                    {"stroke", racing_stroke},
                    {"stroke-width", "2"},
                    {"marker-end", "url(#arrow)"}});
  }

  // The marks, and which way time runs.
  std::string legend() const {
    const int y = legend_y();
    // The sample repeats the fill and outline of a racing box in row_drawn(), and has to follow
    // any change there. The legend is the same in every picture, with or without a pair.
    std::string svg = element("rect", {{"x", std::to_string(margin)},
                                       {"y", std::to_string(y - 12)},
                                       {"width", "28"},
                                       {"height", "14"},
                                       {"rx", "3"},
                                       {"fill", racing_fill},
                                       {"stroke", racing_stroke},
                                       {"stroke-width", "2"}});
    svg += text_element(margin + 36, y, "racing pair");
    svg += diamond(margin + 150, y - 5, "legend");
    svg += text_element(margin + 162, y, std::string(delivery_note));
    svg +=
        text_element(margin + 330, y, "time runs down: one operation a row, in the order released",
                     {{"fill", "#868e96"}});
    return svg;
  }

  // Both references borrow from the caller, so the picture and its run must outlive this object.
  // Members are initialised in the order declared here, whatever the constructor's list says:
  // lanes_ has to stay after operations_, and text_left_ after lanes_.
  const Picture& picture_;
  const std::vector<Operation>& operations_;
  std::vector<std::string> lanes_;
  std::optional<Operation> first_;
  std::optional<Operation> second_;
  int text_left_;
  int rows_bottom_;
  int width_ = 0;
};

}  // namespace

// The temporary Drawing lasts until the end of this expression, long enough for svg() to return a
// string that borrows nothing from it.
std::string draw_picture(const Picture& picture) { return Drawing(picture).svg(); }

}  // namespace race_explore
