// jx-cook's QOA clips, the form the game's long loops ship in: a 16-bit WAV from the generated
// folder becomes a clip blob of format 2 beside a plain .qoa loop; bad WAVs are refused.
#include "asset/asset_fixture.h"
#include "engine/audio/qoa.h"

#include <filesystem>
#include <math.h>
#include <stdlib.h>

namespace {

// The comma expression registers the environment during static initialisation, before
// RUN_ALL_TESTS, and yields true only to have a value to store. GoogleTest owns the object from
// then on.
const bool g_start = (::testing::AddGlobalTestEnvironment(new AssetTestStart), true);
namespace fs = std::filesystem;

// Low byte first, as RIFF wants it: 0x1234 is appended as 0x34, 0x12.
void put16(std::string &s, u32 v) { s += (char)(v & 0xFF), s += (char)(v >> 8); }
void put32(std::string &s, u32 v) { put16(s, v & 0xFFFF), put16(s, v >> 16); }

// A RIFF WAVE of the given format whose data is frames × channels samples of a whole number
// of 441 Hz periods.
std::string wav(u32 tag, u32 channels, u32 bits, u32 frames)
{
    std::string data;
    // Samples are written as 16 bits whatever the bits argument says, so the 8-bit and float cases
    // differ in their headers alone. A period is 100 frames, and 6000 frames make 60 whole
    // periods, so the end runs into the start without a jump. Adding c shifts each channel by a
    // radian, which keeps them distinguishable.
    for (u32 f = 0; f < frames; ++f)
        for (u32 c = 0; c < channels; ++c) put16(data, (u16)(i16)(12000.0 * sin(6.283185307 * f / 100.0 + c)));
    std::string s = "RIFF";
    // The 36 bytes are "WAVE" (4), the fmt chunk with its header (24) and the data chunk's header
    // (8).
    put32(s, (u32)(36 + data.size()));
    s += "WAVEfmt ";
    put32(s, 16), put16(s, tag), put16(s, channels), put32(s, 44100), put32(s, 44100 * channels * bits / 8);
    put16(s, channels * bits / 8), put16(s, bits);
    s += "data";
    put32(s, (u32)data.size());
    return s + data;
}

struct CookRun {
    int code;
    std::string output;
};

// The folders are relative, so the tool works on whatever the current directory holds.
CookRun cook()
{
    const char *tool = getenv("JX_COOK_TOOL");
    // The shell prints the exit code after a '#' as the last thing, and errors are merged into the
    // same text. Output "x\n#1" is split into code 1 and "x\n".
    std::string cmd = std::string("'") + (tool ? tool : "jx-cook") +
                      "' --source src --generated gen --out cooked 2>&1; echo \"#$?\"";
    std::string text = run_command(cmd);
    // Searched from the end, so a '#' in the tool's own output does no harm. Without a mark the
    // code is -1, which no test accepts.
    size_t mark = text.rfind('#');
    return mark == std::string::npos ? CookRun{-1, text} : CookRun{atoi(text.c_str() + mark + 1), text.substr(0, mark)};
}

class GameCookedLoop : public AssetFolderTest {
  protected:
    void SetUp() override
    {
        AssetFolderTest::SetUp();
        // The clip stands on the manifest's fourth line, and the refusal test expects that number
        // in the messages.
        put_file("src/assets/cook.jxt", "type CookManifest\nversion 1\n---\nqoa_clips 1 \"assets/audio/loop.wav\"\n");
    }
};

TEST_F(GameCookedLoop, a_generated_wav_becomes_a_qoa_loop)
{
    put_file("gen/assets/audio/loop.wav", wav(1, 2, 16, 6000));
    CookRun run = cook();
    ASSERT_EQ(run.code, 0) << run.output;

    std::string blob = read_text_file("cooked/audio/loop.jxa");
    // The size is asserted before the cast, so the fields read below lie inside the blob.
    ASSERT_GE(blob.size(), sizeof(AudioClipBlobAsset));
    const AudioClipBlobAsset *clip = (const AudioClipBlobAsset *)blob.data();
    EXPECT_EQ(clip->file_format, (u32)AUDIO_FORMAT_QOA);
    EXPECT_EQ(std::string(blob_string_view(&clip->audio.path).value, clip->audio.path.len), "/audio/loop");
    EXPECT_FALSE(file_there("cooked/audio/loop.qoa.zst")); // the loader reads QOA plain
    EXPECT_NE(read_text_file("cooked/catalog.jxa").find("cooked/audio/loop.jxa"), std::string::npos);

    std::string q = read_text_file("cooked/audio/loop.qoa");
    QoaDesc desc;
    u32 at = qoa_decode_header((const u8 *)q.data(), (u32)q.size(), &desc);
    ASSERT_EQ(at, 8u);
    EXPECT_EQ(desc.channels, 2u);
    EXPECT_EQ(desc.samplerate, 44100u);
    ASSERT_EQ(desc.samples, 6000u);
    std::vector<i16> x, frame(QOA_FRAME_LEN * 2);
    // The initial 1 only lets the loop start; the decoder replaces it before the first step. A
    // return of 0 ends the loop instead of spinning on the same bytes.
    for (u32 used = 1; used && at < q.size(); at += used) {
        u32 len = 0;
        used = qoa_decode_frame((const u8 *)q.data() + at, (u32)q.size() - at, &desc, frame.data(), &len);
        // The length counts samples per channel, hence twice as many values for stereo.
        x.insert(x.end(), frame.begin(), frame.begin() + len * 2);
    }
    ASSERT_EQ(x.size(), 12000u);
    // Close to the source everywhere, the wrap included.
    std::string src = wav(1, 2, 16, 6000).substr(44);
    i32 worst = 0;
    for (u32 i = 0; i < 12000; ++i) {
        i32 e = abs(x[i] - (i16)((u8)src[i * 2] | (u8)src[i * 2 + 1] << 8));
        worst = e > worst ? e : worst;
    }
    // QOA is lossy, so the samples cannot match exactly; 400 is about 3% of the 12000 peak.
    EXPECT_LT(worst, 400);

    // A source in the project itself is taken before the generated one.
    put_file("src/assets/audio/loop.wav", wav(1, 1, 16, 100));
    // The generated stereo file is still in place, so the single channel found below can only come
    // from the project's mono file.
    ASSERT_EQ(cook().code, 0);
    ASSERT_EQ(qoa_decode_header((const u8 *)read_text_file("cooked/audio/loop.qoa").data(), 16, &desc), 8u);
    EXPECT_EQ(desc.channels, 1u);
}

TEST_F(GameCookedLoop, wavs_a_qoa_loop_cannot_hold_are_refused_and_leave_the_output_alone)
{
    std::string good = wav(1, 1, 16, 500);
    // 16 bytes of samples remain after the 44-byte header, which still announces 1000.
    std::string truncated = good.substr(0, 60);
    // Cut right after the fmt chunk: 12 + 24 bytes.
    std::string no_data = good.substr(0, 36);
    struct Case {
        const char *what;
        std::string file;
        const char *line;
    } cases[] = {
        {"8-bit samples", wav(1, 1, 8, 500), "QOA takes 16-bit PCM of 1 to 8 channels"},
        {"float samples", wav(3, 1, 32, 500), "QOA takes 16-bit PCM of 1 to 8 channels"},
        {"nine channels", wav(1, 9, 16, 500), "QOA takes 16-bit PCM of 1 to 8 channels"},
        {"no samples", wav(1, 2, 16, 0), "no samples, or too many for a QOA file"},
        {"a data chunk past the end", truncated, "a chunk runs past the end"},
        {"no data chunk", no_data, "no fmt or data chunk"},
        {"not a WAV", "RIFF....AVI LIST", "not a RIFF WAVE file"},
    };
    put_file("gen/assets/audio/loop.wav", good);
    // One good cook first, so there is an output that the failing runs could damage.
    ASSERT_EQ(cook().code, 0);
    std::string before = read_text_file("cooked/audio/loop.qoa");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        put_file("gen/assets/audio/loop.wav", c.file);
        CookRun run = cook();
        EXPECT_EQ(run.code, 1);
        EXPECT_NE(run.output.find(std::string("jx-cook: assets/cook.jxt:4: assets/audio/loop.wav: ") + c.line),
                  std::string::npos)
            << run.output;
        EXPECT_EQ(read_text_file("cooked/audio/loop.qoa"), before);
    }
}

} // namespace
