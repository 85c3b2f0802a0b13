/*
 * Lays out a fixed-width column of labels, from the name down to the licence note, and ends with a
 * row whose Close button clears the caller's flag; it keeps no state of its own between frames.
 */
#include "orv-app/ui/about.h"

#include <fmt/format.h>

#include "orv-ui/ui.h"

namespace orv::app::widgets {

void about_window(ui::Ui& ui, bool& open)
{
    ui.set_width(kAboutWidth);
    ui.label(ui::RichText("Orvane").with_font(ui::FontId::named(18, "semibold")));
    ui.label(fmt::format("Version 1.2.0 \u00b7 released {}", kReleaseDate));
    ui.add_space(6);
    ui.label_wrapped(ui::RichText("\u00a9 2026 the Orvane developers. Uses FFmpeg (LGPL), MediaInfo (BSD-2), "
                                  "Inter (OFL) and Phosphor icons (MIT).")
                         .small()
                         .weak_color());
    ui.add_space(8);
    ui.horizontal([&](ui::Ui& row) {
        if (row.button("Close").clicked)
            open = false;
    });
}

} // namespace orv::app::widgets
