// movie_family_test.cpp - a container in a movie is read in the family its
// place gives it (a sprite track's sample, its properties, a tween or an
// effect sample), not in whatever family its first atoms suggest.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "movie_builder.h"
#include "pellorkit.h"
#include "test_support.h"

namespace {

using moviebuilder::MovieBytes;
using moviebuilder::Track;
using testsupport::Atom;
using testsupport::BE16;
using testsupport::Container;
using testsupport::Parent;
using testsupport::RunTessik;
using testsupport::WriteFile;

constexpr OSType FourCC(const char (&s)[5]) {
    return static_cast<OSType>(static_cast<uint32_t>(static_cast<unsigned char>(s[0])) << 24 |
                               static_cast<uint32_t>(static_cast<unsigned char>(s[1])) << 16 |
                               static_cast<uint32_t>(static_cast<unsigned char>(s[2])) << 8 |
                               static_cast<uint32_t>(static_cast<unsigned char>(s[3])));
}

TEST(MovieFamily, ThePlaceTellsTheFamily) {
    const struct {
        OSType handler;
        uint32_t sample;
        int32_t atom;
        int32_t description;
        int32_t family;
    } cases[] = {
        {FourCC("sprt"), 3, -1, 0, kNRFamilySpriteSample},
        {FourCC("sprt"), 0, 12, 0, kNRFamilySpriteTrack},
        // A sprite track's sample description extension is no properties container.
        {FourCC("sprt"), 0, 12, 1, kNRFamilyUnknown},
        {FourCC("twen"), 1, -1, 0, kNRFamilyTween},
        {FourCC("vide"), 2, -1, 0, kNRFamilyEffect},
        {FourCC("vide"), 0, 9, 0, kNRFamilyUnknown},
        {FourCC("soun"), 1, -1, 0, kNRFamilyUnknown},
        {0, 1, -1, 0, kNRFamilyUnknown},
    };
    for (const auto &c : cases) {
        NrMovieContainer place{};
        place.track = 1;
        place.handler_type = c.handler;
        place.sample = c.sample;
        place.atom = c.atom;
        place.description = c.description;
        EXPECT_EQ(c.family, nr_movie_container_family(&place)) << std::hex << c.handler << " sample " << c.sample;
    }
    EXPECT_EQ(kNRFamilyUnknown, nr_movie_container_family(nullptr));
}

// A sprite sample whose first child is a track-property type: read on its
// own the container looks like track properties, and the layer under 'sprt'
// goes unnamed; in the movie it is a sprite sample, and every verb says so.
TEST(MovieFamily, VerbsReadASpriteSampleAsOne) {
    const std::string layer = std::string("\0\0\0\x05", 4);
    const std::string sample =
        Container({Atom(std::string("\0\0\0e", 4), 1, BE16(8)), Parent("sprt", 1, {Atom(layer, 1, BE16(0xffff))})});
    const std::string alone = WriteFile("family-alone.qtac", sample);
    const std::string movie = WriteFile("family.mov", MovieBytes({Track("sprt", {sample}, {1})}));
    const std::string path = "sprt[1]/\\x00\\x00\\x00\\x05";

    // The fault the place mends: alone, the container is taken for track properties.
    const testsupport::ToolRun by_content = RunTessik({"--explain", alone});
    EXPECT_NE(std::string::npos, by_content.out.find("(sprite track properties)")) << by_content.out;
    EXPECT_EQ(std::string::npos, by_content.out.find("layer")) << by_content.out;

    const struct {
        std::vector<std::string> args;
        std::string wanted;
    } runs[] = {
        {{"--movie", "--explain", movie}, "container 1: sample 1 (sprite sample)\n"},
        {{"--movie", "--explain", movie}, "= -1 (2 bytes)\n"},
        {{"--movie", "--json", movie}, "\"name\": \"layer (lower is in front)\", \"value\": -1"},
        {{"--movie", "--container=track=1,sample=1", "--explain", movie}, "(sprite sample)\n"},
        {{"--movie", "--container=track=1,sample=1", "--get=" + path, "--as=value", movie}, "-1\n"},
    };
    for (const auto &r : runs) {
        const testsupport::ToolRun run = RunTessik(r.args);
        EXPECT_EQ(0, run.status) << r.args[1] << "\n" << run.out;
        EXPECT_NE(std::string::npos, run.out.find(r.wanted)) << r.args[1] << " " << r.args[2] << " lacks " << r.wanted
                                                             << "\n" << run.out;
    }

    // A value written through the dictionary lands as the sprite sample's layer.
    const std::string copy = movie + ".edited.mov";
    const testsupport::ToolRun set = RunTessik(
        {"--movie", "--container=track=1,sample=1", "--set=" + path + "=value:3", "--output=" + copy, movie});
    ASSERT_EQ(0, set.status) << set.out;
    const testsupport::ToolRun hex =
        RunTessik({"--movie", "--container=track=1,sample=1", "--get=" + path, "--as=hex", copy});
    EXPECT_EQ("0003\n", hex.out);
    // Compared with the container kept apart, both read as sprite samples.
    const testsupport::ToolRun diff =
        RunTessik({"--movie", "--container=track=1,sample=1", "--diff=" + alone, copy});
    EXPECT_EQ(1, diff.status);
    EXPECT_EQ("~ sprt/0x00000005: -1 -> 3\n", diff.out);
}

}  // namespace
