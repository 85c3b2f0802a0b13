#pragma once
/// The caption project (extension "brdproj"): the JSON document in which the
/// system and the conversion program exchange captions. The program turns
/// any caption file it knows into a project, which the reader here makes
/// into time-based cues; an export of cues to a format the system does not
/// write itself goes out as a project that the program converts.
///
///     {"dropFrame":false,"events":[{"alignment":"center","end":3.5,
///       "recipients":[],"speakers":[],"start":2.0,"style":"Pop-On",
///       "tags":[],"text":"<p>Hello <em>there</em></p>","xPos":"center",
///       "yPos":"end"}],"frameRate":25.0,"language":"en",
///       "name":"Orvane export","rtl":false,"type":"subtitle"}
///
/// Event text is HTML-like markup: one "<p>" per line, b/strong, i/em, u,
/// and span/font with a colour. The reader is tolerant (any tag it does not
/// know is ignored); the writer's output is exact. All functions are pure.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lum-base/result.h"
#include "lum-core/frame_rate.h"
#include "orv-captions/cue.h"
#include "orv-captions/sidecar/captions.h"
#include "orv-captions/sidecar/kinds.h"

namespace orv::captions::sidecar {

/// The note that every converted file carries.
inline constexpr std::string_view kConvertedNote = "converted by quilltool (brlib)";

/// Reads a caption project made from the caption file at `caption_path`
/// (whose kind's `label` and `family` the record takes). Events without
/// usable times or text are skipped. Fails with "brdproj: {JSON reader's
/// message}" or "brdproj has no events".
lum::Result<SidecarCaptions, std::string> parse_caption_project(const std::filesystem::path& caption_path,
                                                                std::string_view label, FormatFamily family,
                                                                std::string_view text);

/// The lines of an event's markup, each a list of styled runs; lines
/// without a character other than white space are dropped.
std::vector<CueLine> parse_styled_text(std::string_view text);

/// The colour that an opening span or font tag names (its `color`
/// attribute or style property, matched as a whole name, so
/// "background-color" is not taken for it): `CueRun::rgb`, or 0 when none
/// can be read.
uint32_t tag_colour(std::string_view tag);

/// Decodes the character entities of a run's text (&lt; &gt; &amp; &quot;
/// &apos; &#39; &nbsp; and numeric ones); an "&" that starts none stays.
std::string decode_entities(std::string_view text);

} // namespace orv::captions::sidecar

namespace orv::captions::exporting {

/// A cue list as a caption project, compact JSON with the keys of every
/// object in ascending byte order; "en" when no language is given. Drop
/// frame is written only for 29.97 and 59.94.
std::string write_caption_project(const std::vector<Cue>& cues, lum::FrameRate frame_rate, bool drop_frame,
                                  const std::optional<std::string>& language);

} // namespace orv::captions::exporting
