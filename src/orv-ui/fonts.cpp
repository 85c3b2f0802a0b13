/*
 * Builds the default font set from fonts embedded in the program, registering each under its name
 * and then listing those names per family.
 */
#include "orv-ui/fonts.h"

#include "embedded/ui_fonts.h"

namespace orv::ui {

FontDefinitions FontDefinitions::defaults()
{
    namespace files = orv::embedded::ui_fonts;
    FontDefinitions defs;
    const std::string sans(kDefaultProportionalFont);
    const std::string mono(kDefaultMonospaceFont);
    const std::string symbols(kDefaultSymbolsFont);
    const std::string symbols2(kDefaultSymbols2Font);
    defs.add_font(sans, FontData::embedded(files::notosans_regular()));
    defs.add_font(mono, FontData::embedded(files::notosansmono_regular()));
    defs.add_font(symbols, FontData::embedded(files::notosanssymbols_regular()));
    defs.add_font(symbols2, FontData::embedded(files::notosanssymbols2_regular()));
    // Order is preference: the symbol fonts come after the text face, and the proportional family
    // falls back to the monospace font last.
    defs.family(kProportionalFamily) = {sans, symbols2, symbols, mono};
    defs.family(kMonospaceFamily) = {mono, symbols2, symbols};
    return defs;
}

} // namespace orv::ui
