/*
 * Checks the small types shared by the extraction code: the carriage enumerations with their
 * texts, the wording of container errors, and a note list after an update has thrown. No test here
 * needs a media file. Expected numbers and strings are written out, so a renumbered enumerator or
 * a reworded message fails.
 */
#include "lum-containers/extract/types.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace lum::extract {
namespace {

TEST(ExtractTypesTest, CarriageTextsAndNames)
{
    const struct {
        Carriage carriage;
        uint8_t value;
        std::string_view text;
    } carriages[] = {
        {Carriage::Auto, 0, "auto"}, {Carriage::Track, 1, "track"}, {Carriage::Sei, 2, "sei"},
        {Carriage::Anc, 3, "anc"},   {Carriage::Vc3, 4, "vc3"},     {Carriage::Line21, 5, "line21"},
    };
    // Each text must go both ways, through to_string and back through parse_carriage.
    for (const auto& [carriage, value, text] : carriages) {
        EXPECT_EQ(uint8_t(carriage), value);
        EXPECT_EQ(to_string(carriage), text);
        EXPECT_EQ(parse_carriage(text), carriage);
    }
    // Parsing is case-sensitive, and an unknown text gives nullopt rather than falling back to
    // Auto.
    EXPECT_EQ(parse_carriage("Auto"), std::nullopt);

    const CarriageKind kinds[] = {CarriageKind::Mxf436mAnc, CarriageKind::Vc3HeaderAnc};
    EXPECT_EQ(fmt::format("{}", fmt::join(carriage_names(kinds), ", ")),
              "MXF ST 436 ANC, VC-3 frame header ANC");
    EXPECT_EQ(to_string(CarriageKind::Line21Vbi), "line 21 VBI in the MPEG-2 picture");
    EXPECT_EQ(debug_name(CarriageKind::HevcSeiA53), "HevcSeiA53");
}

TEST(ExtractTypesTest, FixedErrorTexts)
{
    EXPECT_EQ(ContainerError::no_captions("nothing here").display(), "no captions: nothing here");
    // Line errors take the 0-based index and name the line counting from 1.
    EXPECT_EQ(hls::bad_extinf(4).display(), "invalid HLS playlist: bad EXTINF on line 5");
    EXPECT_EQ(hls::bad_media_sequence(0).display(),
              "invalid HLS playlist: bad EXT-X-MEDIA-SEQUENCE on line 1");
    EXPECT_EQ(hls::segment_without_extinf(9).display(),
              "invalid HLS playlist: segment on line 10 has no EXTINF");
    EXPECT_EQ(mp4::error_missing_stts().debug(), R"(Invalid { what: "stbl", msg: "missing stts" })");
}

TEST(ExtractTypesTest, AFailedNoteListDropsLaterNotes)
{
    const NoteList notes = make_note_list();
    push_note(notes, "first");
    EXPECT_THROW(notes->update([](std::vector<std::string>& lines) {
        lines.push_back("second");
        throw std::runtime_error("holder failed");
    }),
                 std::runtime_error);
    // The exception passes through update and marks the list as failed. "second" was added before
    // the throw and stays; "third" is dropped without an error to its caller.
    EXPECT_TRUE(notes->failed());
    push_note(notes, "third");
    EXPECT_EQ(notes->snapshot(), (std::vector<std::string>{"first", "second"}));
    push_note(nullptr, "nowhere"); // never fails
}

} // namespace
} // namespace lum::extract
