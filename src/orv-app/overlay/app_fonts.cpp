#include "orv-app/overlay/app_fonts.h"

#include "embedded/app_fonts.h"
#include "embedded/fonts.h"

namespace orv::app::overlay {

namespace {

/// Faces of the Noto Sans CJK collection: the JP face, and its monospaced
/// companion.
constexpr uint32_t kCjkJapaneseFace = 0;
constexpr uint32_t kCjkJapaneseMonoFace = 5;

} // namespace

ui::FontDefinitions app_fonts(ui::FontDefinitions defs)
{
    namespace app = orv::embedded::app_fonts;
    // Inter and the Noto fallbacks are the burn-in's files too: one copy
    // serves both.
    namespace shared = orv::embedded::fonts;
    auto name = [](std::string_view n) { return std::string(n); };

    auto inter = ui::FontData::embedded(shared::inter_regular());
    inter.italic = name(kInterItalic);
    defs.add_font(name(kInter), inter);
    defs.add_font(name(kInterItalic), ui::FontData::embedded(app::inter_italic()));
    defs.add_font(name(kInterSemiBold), ui::FontData::embedded(shared::inter_semibold()));
    defs.add_font(name(kPhosphor), ui::FontData::embedded(app::phosphor()));
    defs.add_font(name(kPhosphorFill), ui::FontData::embedded(app::phosphor_fill()));
    defs.add_font(name(kNotoHebrew), ui::FontData::embedded(shared::notosanshebrew_regular()));
    defs.add_font(name(kNotoDevanagari), ui::FontData::embedded(shared::notosansdevanagari_regular()));
    defs.add_font(name(kNotoJapanese),
                  ui::FontData::embedded(shared::notosanscjk_regular(), kCjkJapaneseFace));
    defs.add_font(name(kNotoArabic), ui::FontData::embedded(shared::notosansarabic_regular()));
    defs.add_font(name(kNotoJapaneseMono),
                  ui::FontData::embedded(shared::notosanscjk_regular(), kCjkJapaneseMonoFace));

    const std::vector<std::string> fallbacks = {name(kNotoHebrew), name(kNotoDevanagari), name(kNotoJapanese),
                                                name(kNotoArabic)};
    const std::vector<std::string> defaults = defs.family(ui::kProportionalFamily);

    auto text_family = [&](std::string_view first) {
        std::vector<std::string> family{name(first)};
        family.insert(family.end(), fallbacks.begin(), fallbacks.end());
        family.insert(family.end(), defaults.begin(), defaults.end());
        return family;
    };
    defs.family(ui::kProportionalFamily) = text_family(kInter);
    defs.family(kSemiboldFamily) = text_family(kInterSemiBold);
    // The caption grids draw in the monospace family, which must show every
    // letter that a 708 service can send (CEA-708 P16 carries any 16-bit
    // character: Persian and Arabic services use it) as the cue files show
    // them: the toolkit's faces are followed by the same script fallbacks,
    // and by the monospaced CJK face, which also has the CEA-708 "cc" sign
    // (G3 0xA0, U+33C4).
    std::vector<std::string>& monospace = defs.family(ui::kMonospaceFamily);
    for (std::string_view script : {kNotoHebrew, kNotoDevanagari, kNotoArabic})
        monospace.push_back(name(script));
    monospace.push_back(name(kNotoJapaneseMono));
    defs.family(kIconsFamily) = {name(kPhosphor)};
    defs.family(kIconsFillFamily) = {name(kPhosphorFill)};
    return defs;
}

} // namespace orv::app::overlay
