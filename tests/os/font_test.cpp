#include "os/os_font.h"

#include "lib/wyhash.h"
#include "support/death.h"
#include "support/font_fixture.h"
#include "support/log_watch.h"
#include "support/temp_folder.h"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// The only fonts these tests see, in a fresh folder that a pinned FONTCONFIG_FILE lists:
// - six DejaVu fonts: Sans, Sans Bold, Sans Mono, Sans Mono Bold, Serif, Serif Bold;
// - "Fx" (DejaVu Serif renamed) upright in fx.ttf and italic in fx-italic.ttf, and the
//   separate family "Fx Semibold" (DejaVu Serif Bold renamed) in fx-semibold.ttf;
// - "Fx Mono" as a collection fxmono.ttc: face 0 regular, face 1 bold;
// - "Fx Broken" (DejaVu Serif renamed) in broken.ttf, for the test that damages it.
// Serif lacks U+203B, which only DejaVu Sans and Sans Bold have.
std::string g_fonts;

struct FontFolder : ::testing::Environment {
    // Stays null in a process that took its path from the environment variable, so TearDown has
    // nothing to remove there.
    std::unique_ptr<TempFolder> folder;

    void SetUp() override
    {
        // A death test's child runs this again: it uses its parent's folder, which only the
        // parent removes (a child that dies never tears down).
        if (const char *parent = getenv("JX_FONT_TEST_FOLDER")) {
            // FONTCONFIG_FILE arrives from the parent's environment in the same way, so a child
            // needs neither the fonts nor the configuration written again.
            g_fonts = parent;
            return;
        }
        folder = std::make_unique<TempFolder>();
        g_fonts = folder->path();
        // Exported before the fonts are written, and inherited by each process started from here
        // on. Its presence is what tells a child that it is not the owner.
        setenv("JX_FONT_TEST_FOLDER", g_fonts.c_str(), 1);
        auto dejavu = [](const char *name) {
            return read_text_file(std::string(FONT_FIXTURE_DEJAVU_DIR) + "/" + name);
        };
        std::string sans = dejavu("DejaVuSans.ttf"), sans_bold = dejavu("DejaVuSans-Bold.ttf");
        std::string mono = dejavu("DejaVuSansMono.ttf"), mono_bold = dejavu("DejaVuSansMono-Bold.ttf");
        std::string serif = dejavu("DejaVuSerif.ttf"), serif_bold = dejavu("DejaVuSerif-Bold.ttf");
        for (const std::string *f : {&sans, &sans_bold, &mono, &mono_bold, &serif, &serif_bold}) {
            // The renaming below needs real font bytes, so setup stops here with a readable reason
            // instead of producing fonts that fail later in confusing ways.
            ASSERT_GT(f->size(), 1000u) << "fonts-dejavu-core is not installed";
        }
        // Kept in a variable because it is used twice: written as it is for the upright face, and
        // turned into the italic one. The two then share the family name "Fx" and differ in slant.
        std::string fx = font_rename_family(serif, "DejaVu Serif", "Fx");
        struct File {
            const char *name;
            std::string bytes;
        } files[] = {
            {"DejaVuSans.ttf", sans},
            {"DejaVuSans-Bold.ttf", sans_bold},
            {"DejaVuSansMono.ttf", mono},
            {"DejaVuSansMono-Bold.ttf", mono_bold},
            {"DejaVuSerif.ttf", serif},
            {"DejaVuSerif-Bold.ttf", serif_bold},
            {"fx.ttf", fx},
            {"fx-italic.ttf", font_make_italic(fx)},
            {"fx-semibold.ttf", font_rename_family(serif_bold, "DejaVu Serif", "Fx Semibold")},
            {"fxmono.ttc", font_make_collection({font_rename_family(mono, "DejaVu Sans Mono", "Fx Mono"),
                                                 font_rename_family(mono_bold, "DejaVu Sans Mono", "Fx Mono")})},
            {"broken.ttf", font_rename_family(serif, "DejaVu Serif", "Fx Broken")},
        };
        // The fonts go to disk before the configuration is written and exported, so the first
        // fontconfig call in this process finds the complete set.
        for (const File &f : files) ASSERT_TRUE(write_text_file(*folder / f.name, f.bytes));
        std::string conf = font_write_config(g_fonts);
        ASSERT_FALSE(conf.empty());
        // This must happen before anything in the process uses fontconfig, which loads its
        // configuration once. Set later, the tests would see the machine's own fonts.
        setenv("FONTCONFIG_FILE", conf.c_str(), 1);
    }
    void TearDown() override { folder.reset(); }
};

// A static initializer registers the environment before main runs the tests. The comma expression
// exists to give the call a value to store; gtest takes ownership of the object, so nothing here
// deletes it.
const bool g_font_folder = (::testing::AddGlobalTestEnvironment(new FontFolder), true);

// "<file>|<index>" of fc-match for a pattern, under the same configuration.
std::string fc_match(const std::string &pattern)
{
    // The single quotes keep the shell away from %{...} and from spaces in family names, so a
    // pattern must not contain a single quote itself. The format has no newline, which lets the
    // output compare equal to where().
    return run_command("fc-match -f '%{file}|%{index}' '" + pattern + "'");
}

// Path and face index go into one string so that a single comparison catches a wrong file as well
// as a wrong member of a collection.
std::string where(const OsFont *f)
{
    u32 index = 0;
    os_font_source_bytes(f, nullptr, &index);
    return std::string(os_font_source_path(f)) + "|" + std::to_string(index);
}

// The expected side of where(): in_folder("fxmono.ttc", 1) gives the folder's path followed by
// "/fxmono.ttc|1".
std::string in_folder(const std::string &name, u32 index = 0)
{
    return g_fonts + "/" + name + "|" + std::to_string(index);
}

// fontconfig's own reading of the file: does that face have the character?
bool face_has_char(const OsFont *f, u32 code_point)
{
    int count = 0;
    // Reads the file afresh, independent of the match that chose it. The face index matters for a
    // collection, where each member has its own character set.
    FcPattern *p = FcFreeTypeQuery((const FcChar8 *)os_font_source_path(f), f->face_index,
                                   nullptr, &count);
    FcCharSet *chars = nullptr;
    // The checks run left to right, so an unreadable file (null pattern) or a missing character
    // set yields false. The set still belongs to the pattern, which is why the pattern is
    // destroyed only after the lookup.
    bool has = p && FcPatternGetCharSet(p, FC_CHARSET, 0, &chars) == FcResultMatch &&
               FcCharSetHasChar(chars, code_point);
    if (p) FcPatternDestroy(p);
    return has;
}

// Closes the font when a test leaves early through a failed ASSERT. unique_ptr skips the deleter
// for null, so a refused open needs no special handling.
struct FontCloser {
    void operator()(OsFont *f) const { os_font_close(f); }
};
using FontPtr = std::unique_ptr<OsFont, FontCloser>;

} // namespace

TEST(font, ui_font_bytes_are_the_file_and_parse_as_sfnt)
{
    // A null description asks for the UI font, the same face that an empty description gives in
    // the table of requests below.
    FontPtr f(os_font_open_system(nullptr, nullptr));
    ASSERT_TRUE(f);
    EXPECT_EQ(where(f.get()), fc_match("sans-serif"));
    EXPECT_EQ(where(f.get()), in_folder("DejaVuSans.ttf"));
    EXPECT_EQ(os_font_source_kind(f.get()), (u32)OS_FONT_SOURCE_BYTES);

    // The index starts at 7 so that the 0 expected below proves the call wrote it.
    u32 size = 0, index = 7;
    const u8 *data = os_font_source_bytes(f.get(), &size, &index);
    std::string file = read_text_file(g_fonts + "/DejaVuSans.ttf");
    ASSERT_EQ(size, file.size());
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(memcmp(data, file.data(), size), 0);
    // The recorded size covers the header, the file bytes and the path with its terminating zero,
    // so a change to what is stored with the font has to change this sum.
    EXPECT_EQ(f->alloc_size, (u64)OS_FONT_HEADER_SIZE + size + strlen(f->path) + 1);

    // An sfnt whose table directory and every table lie inside the bytes, with the tables a
    // glyph reader needs.
    ASSERT_EQ(data[0] << 24 | data[1] << 16 | data[2] << 8 | data[3], 0x00010000);
    // sfnt numbers are big-endian. The table count sits in bytes 4 and 5, and the directory is a
    // 12 byte header plus 16 bytes per table: 10 tables would end at 12 + 160 = 172.
    u32 tables = (u32)(data[4] << 8 | data[5]);
    ASSERT_LE(12 + 16 * tables, size);
    std::vector<std::string> tags;
    for (u32 t = 0; t < tables; ++t) {
        // A record holds the tag in bytes 0..3, the offset in 8..11 and the length in 12..15. The
        // loop may read it because the whole directory was checked against the size above.
        const u8 *rec = data + 12 + 16 * t;
        u32 offset = (u32)(rec[8] << 24 | rec[9] << 16 | rec[10] << 8 | rec[11]);
        u32 length = (u32)(rec[12] << 24 | rec[13] << 16 | rec[14] << 8 | rec[15]);
        // The sum is made in 64 bits: an offset and a length near 4 GiB would wrap in 32 bits and
        // pass as a small number.
        EXPECT_LE((u64)offset + length, size);
        // A tag is four characters with no terminator, so its length is given explicitly.
        tags.emplace_back((const char *)rec, 4);
    }
    for (const char *need : {"cmap", "head", "hhea", "hmtx", "glyf", "loca"}) {
        EXPECT_NE(std::find(tags.begin(), tags.end(), need), tags.end()) << need;
    }

    // The hash is wyhash of the whole file with the face index as seed, here 0. The collection
    // test below covers seed 1.
    EXPECT_EQ(os_font_hash(f.get()), wyhash(file.data(), file.size(), 0));
    FontPtr again(os_font_open_system(nullptr, nullptr));
    ASSERT_TRUE(again);
    EXPECT_EQ(os_font_hash(again.get()), os_font_hash(f.get())) << "same face, same hash";
}

// Each request against the face it must give and, where fc-match answers the same question,
// against fc-match.
TEST(font, requests_open_the_right_face)
{
    // The two weight rows show the family rule. "Fx" at 600 opens fx-semibold.ttf, although that
    // file belongs to the family "Fx Semibold"; "Fx" at 650 has no such family to go to and stays
    // with fx.ttf.
    struct Case {
        OsFontDesc desc;
        const char *file;
        u32 index;
        const char *fc_pattern; // null: fc-match has no equivalent request
    } cases[] = {
        {{}, "DejaVuSans.ttf", 0, "sans-serif"},
        {{.bold = 1}, "DejaVuSans-Bold.ttf", 0, "sans-serif:bold"},
        {{.weight = 700}, "DejaVuSans-Bold.ttf", 0, "sans-serif:bold"},
        {{.monospace = 1}, "DejaVuSansMono.ttf", 0, "monospace"},
        {{.bold = 1, .monospace = 1}, "DejaVuSansMono-Bold.ttf", 0, "monospace:bold"},
        {{.family = "DejaVu Sans"}, "DejaVuSans.ttf", 0, "DejaVu Sans"},
        {{.family = "dejavu SANS", .weight = 700}, "DejaVuSans-Bold.ttf", 0, "DejaVu Sans:bold"},
        {{.family = "DejaVu Serif", .weight = 900}, "DejaVuSerif-Bold.ttf", 0, "DejaVu Serif:black"},
        {{.family = "Fx", .italic = 1}, "fx-italic.ttf", 0, "Fx:italic"},
        {{.family = "Fx"}, "fx.ttf", 0, "Fx"},
        {{.family = "Fx", .weight = 600}, "fx-semibold.ttf", 0, nullptr}, // its own family
        {{.family = "Fx", .weight = 650}, "fx.ttf", 0, nullptr},           // no weight family
        {{.family = "Fx Mono"}, "fxmono.ttc", 0, "Fx Mono"},
        {{.family = "Fx Mono", .bold = 1}, "fxmono.ttc", 1, "Fx Mono:bold"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.desc.family ? c.desc.family : "(no family)") + " weight " +
                     std::to_string(c.desc.weight) + " -> " + c.file);
        // A fresh watch for each case, so an error logged by one request is not counted against
        // the next.
        LogWatch log;
        FontPtr f(os_font_open_system(&c.desc, nullptr));
        ASSERT_TRUE(f);
        // The fixed answer is checked first and fc-match second: the table catches a configuration
        // that changes both sides alike, and fc-match shows that the table agrees with fontconfig.
        EXPECT_EQ(where(f.get()), in_folder(c.file, c.index));
        if (c.fc_pattern) {
            EXPECT_EQ(where(f.get()), fc_match(c.fc_pattern));
        }
        EXPECT_EQ(log.count("ERROR"), 0u) << log.text();
    }
}

// fontconfig's own matching substitutes some other face for an unknown family, so a null here
// shows that the name of the match is compared. The list includes the start of a real name
// ("DejaVu") and a family with its style appended ("Fx Mono Bold").
TEST(font, family_not_installed_is_refused_quietly)
{
    for (const char *family : {"No Such Family", "DejaVu", "Fx Mono Bold", "Fx Semi", ""}) {
        LogWatch log;
        OsFontDesc d{.family = family};
        EXPECT_EQ(os_font_open_system(&d, nullptr), nullptr) << '"' << family << '"';
        // Weight 600 is the one for which "Fx" reaches a separate semibold family, so the second
        // try makes sure that this extra lookup does not let a wrong name through either.
        d.weight = 600;
        EXPECT_EQ(os_font_open_system(&d, nullptr), nullptr) << '"' << family << "\" 600";
        EXPECT_EQ(log.count("ERROR"), 0u) << log.text();
    }
}

// A machine with no font at all (a configuration that lists no folder; fontconfig reads it once
// per process, so the probe program asks): the UI falls back to its own font, so every open is
// as quiet as for a family that is not installed.
TEST(font, with_no_font_installed_every_open_is_a_quiet_null)
{
    TempFolder folder;
    std::string conf = folder / "empty.conf";
    ASSERT_TRUE(write_text_file(conf, "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n"));
    // The argument lists cover the UI font, a weight alone, a named family, the semibold lookup
    // and, with 41 (the letter A), the fallback query.
    for (const char *args : {"", "- 700", "'DejaVu Sans' 400", "'DejaVu Sans' 600", "- 400 41"}) {
        // The variable is set for this one command, which leaves the configuration of the test
        // process alone. Standard error is merged in and the exit code echoed last, so one string
        // checks the message and the code 1 together.
        std::string out = run_command("FONTCONFIG_FILE='" + conf + "' " + JX_FONT_PROBE + " " + args + " 2>&1; echo $?");
        EXPECT_EQ(out, "font_probe: no face\n1\n") << '"' << args << '"';
    }
}

TEST(font, collection_faces_share_the_bytes_not_the_hash)
{
    OsFontDesc regular{.family = "Fx Mono"}, bold{.family = "Fx Mono", .weight = 700};
    // Both faces stay open at once, so each must report its own index even though the file is the
    // same.
    FontPtr a(os_font_open_system(&regular, nullptr)), b(os_font_open_system(&bold, nullptr));
    ASSERT_TRUE(a && b);
    u32 size_a = 0, size_b = 0, index_a = 9, index_b = 9;
    const u8 *bytes_a = os_font_source_bytes(a.get(), &size_a, &index_a);
    const u8 *bytes_b = os_font_source_bytes(b.get(), &size_b, &index_b);
    std::string file = read_text_file(g_fonts + "/fxmono.ttc");
    ASSERT_EQ(size_a, file.size()) << "the whole collection";
    ASSERT_EQ(size_b, file.size());
    EXPECT_EQ(memcmp(bytes_a, file.data(), size_a), 0);
    EXPECT_EQ(memcmp(bytes_b, file.data(), size_b), 0);
    EXPECT_EQ(index_a, 0u);
    EXPECT_EQ(index_b, 1u);
    EXPECT_NE(os_font_hash(a.get()), os_font_hash(b.get()));
    // The bytes are identical, so the seed alone separates the hashes: 0 for the regular face, 1
    // for the bold one.
    EXPECT_EQ(os_font_hash(b.get()), wyhash(file.data(), file.size(), 1));
}

TEST(font, fallback_opens_a_face_that_has_the_character)
{
    // Unlike a plain open, a fallback query accepts a family that is not installed. Weight carries
    // over to the substitute: "Fx" at 700 gets U+203B from DejaVu Sans Bold, not from the regular
    // face. Stretch 9 is the top of the accepted range; the next test shows 10 refused.
    struct Case {
        OsFontDesc desc;
        u32 code_point;
        const char *file; // null: no installed face has it
    } cases[] = {
        {{.family = "Fx"}, 0x203B, "DejaVuSans.ttf"},           // the base family lacks it
        {{.family = "DejaVu Serif"}, 0x203B, "DejaVuSans.ttf"},
        {{.family = "Fx", .weight = 700}, 0x203B, "DejaVuSans-Bold.ttf"},
        {{}, 0x203B, "DejaVuSans.ttf"},
        {{.family = "Fx"}, 'A', "fx.ttf"},                     // the base family has it
        {{.family = "Fx", .italic = 1}, 'A', "fx-italic.ttf"},
        {{.family = "DejaVu Sans Mono"}, 0x2192, "DejaVuSansMono.ttf"},
        {{.family = "No Such Family"}, 0x2192, nullptr},       // any face, checked below
        {{.family = "Fx", .stretch = 9}, 0x203B, "DejaVuSans.ttf"},
        {{.family = "Fx"}, 0x4E2D, nullptr},                   // nobody has it
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.desc.family ? c.desc.family : "(no family)") + " U+" +
                     std::to_string(c.code_point));
        FontPtr f(os_font_open_fallback(&c.desc, c.code_point, nullptr));
        FontPtr g(os_font_open_for_codepoint(&c.desc, c.code_point, nullptr));
        // A null file has two meanings in the table, any face or none, so the code point decides
        // which one applies. This branch must come before the ASSERT that expects both fonts to
        // open.
        if (c.code_point == 0x4E2D) {
            EXPECT_FALSE(f);
            EXPECT_FALSE(g);
            continue;
        }
        ASSERT_TRUE(f && g);
        // This holds for every case that opens, and is the only check on the choice of face where
        // the table names no file.
        EXPECT_TRUE(face_has_char(f.get(), c.code_point));
        if (c.file) {
            EXPECT_EQ(where(f.get()), in_folder(c.file));
        }
        EXPECT_EQ(where(g.get()), where(f.get())) << "both names are one query";
    }
}

TEST(font, fallback_refuses_what_is_not_a_character)
{
    OsFontDesc wide{.stretch = 10}, negative{.stretch = -1};
    LogWatch log;
    // These are the edges of what is not a character: the first and last surrogate (D800 and
    // DFFF), one inside their range, the first value past 10FFFF, and the largest 32-bit number.
    for (u32 cp : {0xD800u, 0xDBFFu, 0xDFFFu, 0x110000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(os_font_open_fallback(nullptr, cp, nullptr), nullptr) << cp;
    }
    EXPECT_EQ(os_font_open_fallback(&wide, 'A', nullptr), nullptr);
    EXPECT_EQ(os_font_open_fallback(&negative, 'A', nullptr), nullptr);
    EXPECT_EQ(log.count("ERROR"), 0u) << log.text();
    // 0x10FFFD is inside the Unicode range, so it passes the range check and the null comes from
    // the search finding no face.
    FontPtr last(os_font_open_fallback(nullptr, 0x10FFFF - 2, nullptr));
    EXPECT_FALSE(last) << "a valid code point that no font has";
}

TEST(font, malformed_family_name_is_refused_with_one_error)
{
    // Three ways to break UTF-8: a byte that never occurs in it, a lead byte with nothing after
    // it, and a surrogate written as three bytes.
    for (const char *family : {"Dejavu\xff Sans", "\xc3", "\xed\xa0\x80 (a surrogate)"}) {
        LogWatch log;
        OsFontDesc d{.family = family};
        EXPECT_EQ(os_font_open_system(&d, nullptr), nullptr);
        EXPECT_EQ(os_font_open_fallback(&d, 'A', nullptr), nullptr);
        // Two calls make two errors, one each. The next line finds the same number of conversion
        // messages, so neither call logged anything else as an error.
        EXPECT_EQ(log.count("ERROR"), 2u) << log.text();
        EXPECT_EQ(log.count("os_font: family name conversion failed"), 2u);
    }
}

// fontconfig lists the file as it was; what is read now is checked before it is handed out.
TEST(font, damaged_font_file_is_refused_with_one_error)
{
    std::string path = g_fonts + "/broken.ttf";
    std::string good = read_text_file(path);
    OsFontDesc d{.family = "Fx Broken"};
    // Opening the intact file first proves that fontconfig lists the family. Without this, the
    // refusals below could simply mean that the family was not found.
    FontPtr first(os_font_open_system(&d, nullptr));
    ASSERT_TRUE(first) << "indexed while intact";

    // The explicit length keeps the zero bytes, at which a plain C string would end. Padding to 64
    // bytes gives the "64 byte collection" that the expected message names.
    std::string ttc_past_end("ttcf\0\1\0\0\0\0\0\1\0\0\x10\0", 16);
    ttc_past_end.resize(64, '\0');
    std::string ttc_no_face("ttcf\0\1\0\0\0\0\0\0", 12);
    ttc_no_face.resize(64, '\0');
    // The 12 byte header and one 16 byte record end at 28, and a second record would end at 44, so
    // a cut at 40 falls inside the table directory.
    std::string cut_directory = good.substr(0, 40);
    struct Case {
        std::string bytes;
        const char *message;
    } cases[] = {
        {"0123456789", "os_font: cannot read font file"},
        {std::string(4096, 'x'), "is not a TrueType or OpenType font"},
        {cut_directory, "is not a TrueType or OpenType font"},
        {ttc_past_end, "os_font: no member of the 64 byte collection matches the selected face"},
        {ttc_no_face, "os_font: no member of the 64 byte collection matches the selected face"},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(write_text_file(path, c.bytes));
        LogWatch log;
        EXPECT_EQ(os_font_open_system(&d, nullptr), nullptr) << c.message;
        // One error in total and one with the expected text means that the right check refused the
        // file and no later step added a second complaint.
        EXPECT_EQ(log.count("ERROR"), 1u) << log.text();
        EXPECT_EQ(log.count(c.message), 1u) << log.text();
    }
    // Puts the shared folder back as setup left it. The open that follows also shows that a
    // refusal is not remembered once the file is good again.
    ASSERT_TRUE(write_text_file(path, good));
    FontPtr restored(os_font_open_system(&d, nullptr));
    EXPECT_TRUE(restored);
}

TEST(font, null_font_reads_as_empty)
{
    // Both start at 5, so the zeros below prove that the outputs are written even when there is no
    // font.
    u32 size = 5, index = 5;
    EXPECT_EQ(os_font_source_bytes(nullptr, &size, &index), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(os_font_hash(nullptr), 0u);
    EXPECT_STREQ(os_font_source_path(nullptr), "");
    os_font_close(nullptr);
}

TEST(font, outline_queries_stop_the_program)
{
    FontPtr f(os_font_open_system(nullptr, nullptr));
    ASSERT_TRUE(f);
    const OsFont *font = f.get();
    const std::string tail = ": OUTLINES-only API; linux always reports OS_FONT_SOURCE_BYTES";
    const std::string bytes = " (fontconfig file bytes)";
    // The output arguments point to real memory, and each death below must match the assert text,
    // so a crash for another reason does not count.
    u32 size = 1;
    OsFontMetrics metrics{};
    OsFontOutlineSink sink{};
    // EXPECT_DEATH runs the call in a child process, so the font stays usable here for the calls
    // that follow.
    EXPECT_DEATH(os_font_cmap_table(font, &size),
                 literal_regex("assert triggered: os_font_cmap_table" + tail));
    EXPECT_DEATH(os_font_kern_tables(font, &size),
                 literal_regex("assert triggered: os_font_kern_tables" + tail + bytes));
    EXPECT_DEATH(os_font_metrics(font, &metrics),
                 literal_regex("assert triggered: os_font_metrics" + tail + bytes));
    EXPECT_DEATH(os_font_glyph_index(font, 'A'),
                 literal_regex("assert triggered: os_font_glyph_index" + tail + bytes));
    EXPECT_DEATH(os_font_glyph_advance(font, 1),
                 literal_regex("assert triggered: os_font_glyph_advance" + tail + bytes));
    EXPECT_DEATH(os_font_glyph_outline(font, 1, &sink),
                 literal_regex("assert triggered: os_font_glyph_outline" + tail + bytes));
}

// The probe program's answer for a family, a weight and a code point, against fc-match.
TEST(font, probe_prints_the_face_fc_match_picks)
{
    struct Case {
        const char *args;
        const char *fc_pattern;
    } cases[] = {
        {"", "sans-serif"},
        {"- 700", "sans-serif:bold"},
        {"'DejaVu Sans Mono' 700", "DejaVu Sans Mono:bold"},
        {"'Fx Mono' 700", "Fx Mono:bold"},
        {"Fx 400 203B", "Fx:charset=203b"},
        {"'DejaVu Serif' 700 U+203B", "DejaVu Serif:bold:charset=203b"},
    };
    for (const Case &c : cases) {
        std::string out = run_command(std::string(JX_FONT_PROBE) + " " + c.args);
        char file[1024] = {};
        unsigned index = 0, size = 0;
        unsigned long long hash = 0;
        // The width 1023 leaves room for the terminator in the 1024 byte buffer. %s stops at white
        // space, so the fonts' path must not contain any. A result of 4 means that all the fields
        // were read.
        ASSERT_EQ(sscanf(out.c_str(), "file=%1023s index=%u size=%u hash=%llx", file, &index,
                         &size, &hash), 4)
            << c.args << ": " << out;
        EXPECT_EQ(std::string(file) + "|" + std::to_string(index), fc_match(c.fc_pattern)) << c.args;
        std::string bytes = read_text_file(file);
        EXPECT_EQ(size, bytes.size()) << c.args;
        // The index that the probe printed is the seed: "'Fx Mono' 700" must print index 1 and a
        // hash made with seed 1.
        EXPECT_EQ(hash, wyhash(bytes.data(), bytes.size(), index)) << c.args;
    }
    // The first two fail while the arguments are parsed (exit code 2), the others when no face
    // opens (exit code 1). D800 is a good hexadecimal number, so it gets past the parser and is
    // refused by the font query.
    for (const char *bad : {"Fx heavy", "Fx 400 zz", "Fx 400 D800", "'No Such Family'"}) {
        std::string out = run_command(std::string(JX_FONT_PROBE) + " " + bad + " >/dev/null 2>&1; echo $?");
        EXPECT_NE(out, "0\n") << bad;
    }
}
