// The results viewer's frame programs (display frames of the four plot
// families and the selector frame), installed by the frame table as the
// built-in programs of ZOKHELP.RSKGRAF.
#pragma once

#include <string>
#include <vector>

#include "zok/frame.h"
#include "zok/list.h"

namespace zok::task {

zok_frame_program viewer_display_program();
zok_frame_program viewer_selector_program();

// The run record of a live frame task, or null.
zok_frame_run* frame_run(int64_t number);

// The drawing of the state list tree `tree` for a display entry: an SVG
// document headed by the window's label, the group it draws (the BY line,
// else the values in BYGROUP) and the titles (TITLE1 .. TITLE3 that are
// set).
struct viewer_page {
  std::string svg, byline;
  std::vector<std::string> titles;
};
viewer_page viewer_draw(const std::string& entry, int64_t tree);

}  // namespace zok::task
