// Key numbering against the kernel's key codes, the set-1 extended codes, and the layout
// labels built from injected layouts.
#include "entrypoint/keyboard.h"

#include "os/os_init.h"
#include "lib/multicore_runtime.h"
#include "support/death.h"
#include "support/log_watch.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <map>
#include <thread>

namespace {

// Checks key numbering with fixed tables and label building with made-up layouts. The first test
// sends table rows through the SDL-to-kernel and kernel-to-engine lookups, then counts the rows to
// prove that the table covers the keyboard keys. The scancode test compares 256 codes with a
// hand-written list. The label tests pass a map of changed keys through a callback, which falls
// back to US characters, and check both the label table and the returned count.
struct KeyRow {
    u32 key;
    u32 os;  // <linux/input-event-codes.h>
    u32 sdl;
};

// Three names are needed because the enums spell some keys differently: ROW(ENTER, ENTER, RETURN)
// pairs JX_KEY_ENTER with KEY_ENTER and SDL_SCANCODE_RETURN.
#define ROW(k, code, sc) {JX_KEY_##k, KEY_##code, SDL_SCANCODE_##sc}
// A new engine key that is not a mouse button needs exactly one row here, or the count in the
// first test fails.
const KeyRow ROWS[] = {
    ROW(A, A, A), ROW(B, B, B), ROW(C, C, C), ROW(D, D, D), ROW(E, E, E), ROW(F, F, F),
    ROW(G, G, G), ROW(H, H, H), ROW(I, I, I), ROW(J, J, J), ROW(K, K, K), ROW(L, L, L),
    ROW(M, M, M), ROW(N, N, N), ROW(O, O, O), ROW(P, P, P), ROW(Q, Q, Q), ROW(R, R, R),
    ROW(S, S, S), ROW(T, T, T), ROW(U, U, U), ROW(V, V, V), ROW(W, W, W), ROW(X, X, X),
    ROW(Y, Y, Y), ROW(Z, Z, Z),
    ROW(0, 0, 0), ROW(1, 1, 1), ROW(2, 2, 2), ROW(3, 3, 3), ROW(4, 4, 4), ROW(5, 5, 5),
    ROW(6, 6, 6), ROW(7, 7, 7), ROW(8, 8, 8), ROW(9, 9, 9),
    ROW(F1, F1, F1), ROW(F2, F2, F2), ROW(F3, F3, F3), ROW(F4, F4, F4), ROW(F5, F5, F5),
    ROW(F6, F6, F6), ROW(F7, F7, F7), ROW(F8, F8, F8), ROW(F9, F9, F9), ROW(F10, F10, F10),
    ROW(F11, F11, F11), ROW(F12, F12, F12),
    ROW(UP, UP, UP), ROW(DOWN, DOWN, DOWN), ROW(LEFT, LEFT, LEFT), ROW(RIGHT, RIGHT, RIGHT),
    ROW(SPACE, SPACE, SPACE), ROW(ENTER, ENTER, RETURN), ROW(ESCAPE, ESC, ESCAPE),
    ROW(TAB, TAB, TAB), ROW(BACKSPACE, BACKSPACE, BACKSPACE), ROW(DELETE, DELETE, DELETE),
    ROW(INSERT, INSERT, INSERT), ROW(HOME, HOME, HOME), ROW(END, END, END),
    ROW(PAGE_UP, PAGEUP, PAGEUP), ROW(PAGE_DOWN, PAGEDOWN, PAGEDOWN),
    ROW(LEFT_SHIFT, LEFTSHIFT, LSHIFT), ROW(RIGHT_SHIFT, RIGHTSHIFT, RSHIFT),
    ROW(LEFT_CTRL, LEFTCTRL, LCTRL), ROW(RIGHT_CTRL, RIGHTCTRL, RCTRL),
    ROW(LEFT_ALT, LEFTALT, LALT), ROW(RIGHT_ALT, RIGHTALT, RALT),
    ROW(LEFT_BRACKET, LEFTBRACE, LEFTBRACKET), ROW(RIGHT_BRACKET, RIGHTBRACE, RIGHTBRACKET),
    ROW(GRAVE, GRAVE, GRAVE), ROW(MINUS, MINUS, MINUS), ROW(EQUALS, EQUAL, EQUALS),
    ROW(SEMICOLON, SEMICOLON, SEMICOLON), ROW(APOSTROPHE, APOSTROPHE, APOSTROPHE),
    ROW(COMMA, COMMA, COMMA), ROW(PERIOD, DOT, PERIOD), ROW(SLASH, SLASH, SLASH),
    ROW(BACKSLASH, BACKSLASH, BACKSLASH),
};
#undef ROW

TEST(keyboard, every_key_is_its_kernel_code)
{
    u32 seen[JX_KEY_COUNT] = {};
    for (const KeyRow &r : ROWS) {
        EXPECT_EQ(jx_os_key_to_key(r.os), r.key) << "os key " << r.os;
        EXPECT_EQ(jx_sdl_scancode_to_os_key(r.sdl), r.os) << "scancode " << r.sdl;
        seen[r.key] += 1;
    }
    // A count of 0 means a key without a row, and 2 means a key listed twice.
    for (u32 k = 0; k < JX_KEY_COUNT; ++k) {
        if (k >= JX_KEY_MOUSE_LEFT && k <= JX_KEY_MOUSE_MIDDLE) continue;
        EXPECT_EQ(seen[k], 1u) << "key " << k;
    }
    // Keypad Enter shares the engine key of the main Enter but keeps its own kernel code. It is
    // checked apart from the table because a second ENTER row would make that key's count 2.
    EXPECT_EQ(jx_os_key_to_key(KEY_KPENTER), (u32)JX_KEY_ENTER);
    EXPECT_EQ(jx_sdl_scancode_to_os_key(SDL_SCANCODE_KP_ENTER), (u32)KEY_KPENTER);
    // Not engine keys.
    const u32 not_keys[] = {KEY_KP7, KEY_KP0, KEY_KPDOT, KEY_KPMINUS, KEY_102ND, KEY_CAPSLOCK,
                            KEY_SYSRQ, KEY_NUMLOCK, KEY_SCROLLLOCK, KEY_LEFTMETA, KEY_RIGHTMETA, 0, 200};
    // JX_KEY_COUNT is the answer for "no such key". It is one past the last valid index of an
    // array sized by it, so callers must test for it before indexing.
    for (u32 os : not_keys)
        EXPECT_EQ(jx_os_key_to_key(os), (u32)JX_KEY_COUNT) << os;
    // A scancode without a kernel code gives 0, which the list above shows is no engine key
    // either.
    EXPECT_EQ(jx_sdl_scancode_to_os_key(SDL_SCANCODE_F24), 0u);
}

TEST(keyboard, set1_extended_codes)
{
    // The same number means different keys with and without the extended flag: 72 stays 72, the
    // keypad 8, when plain, but becomes KEY_UP when extended.
    const std::map<u32, u32> extended = {{28, KEY_KPENTER}, {29, KEY_RIGHTCTRL}, {56, KEY_RIGHTALT},
                                         {71, KEY_HOME},    {72, KEY_UP},        {73, KEY_PAGEUP},
                                         {75, KEY_LEFT},    {77, KEY_RIGHT},     {79, KEY_END},
                                         {80, KEY_DOWN},    {81, KEY_PAGEDOWN},  {82, KEY_INSERT},
                                         {83, KEY_DELETE}};
    for (u32 code = 0; code < 256; ++code) {
        auto it = extended.find(code);
        EXPECT_EQ(jx_scancode_to_os_key(code, 1), it == extended.end() ? 0u : it->second) << code;
        // Plain codes pass through unchanged up to 88, which is KEY_F12; from 89 on the result is
        // 0.
        EXPECT_EQ(jx_scancode_to_os_key(code, 0), code < 89 ? code : 0u) << code;
    }
}

// A layout as a map from key to character; unlisted keys type what the US layout prints.
u32 us_char(u32 key)
{
    // The characters must stand in the enum's order from JX_KEY_LEFT_BRACKET to JX_KEY_BACKSLASH,
    // since the key's offset is the index.
    static const char *const US_PUNCT = "[]`-=;',./\\";
    // This relies on JX_KEY_A being 0 and the letters being contiguous, so key 2 gives 'c'.
    if (key <= JX_KEY_Z) return 'a' + key;
    if (key >= JX_KEY_0 && key <= JX_KEY_9) return '0' + (key - JX_KEY_0);
    if (key >= JX_KEY_LEFT_BRACKET && key <= JX_KEY_BACKSLASH) return (u8)US_PUNCT[key - JX_KEY_LEFT_BRACKET];
    return 0;
}

// The user pointer must be the address of a std::map of changes that outlives the call. It is only
// read here.
u32 layout_char(u32 key, void *user)
{
    const std::map<u32, u32> &changes = *(const std::map<u32, u32> *)user;
    auto it = changes.find(key);
    return it == changes.end() ? us_char(key) : it->second;
}

TEST(keyboard, labels_from_layouts)
{
    std::map<u32, u32> us;
    JxKeyLabels labels;
    EXPECT_EQ(jx_key_labels_from(&labels, layout_char, &us), 0u);
    for (u32 k = 0; k < JX_KEY_COUNT; ++k) {
        // The keys between the digits and the left bracket type no character, so they must have no
        // label.
        bool printable = k <= JX_KEY_9 || k >= JX_KEY_LEFT_BRACKET;
        // An entry holds the key number plus one, which leaves 0 free to mean that no key types
        // this label. Without the offset, JX_KEY_A would look like a missing one.
        EXPECT_EQ(labels.key[k], printable ? k + 1 : 0u) << k;
    }

    // AZERTY: A and Q, W and Z swap; M sits on the semicolon key; the digit row types
    // symbols (é is not one byte), so no digit label exists.
    std::map<u32, u32> azerty = {{JX_KEY_Q, 'a'}, {JX_KEY_A, 'q'}, {JX_KEY_W, 'z'},
                                 {JX_KEY_Z, 'w'}, {JX_KEY_SEMICOLON, 'm'}, {JX_KEY_M, ','},
                                 {JX_KEY_COMMA, ';'}, {JX_KEY_2, 0xE9}, {JX_KEY_1, '&'}};
    u32 foreign = jx_key_labels_from(&labels, layout_char, &azerty);
    // The index is the label wanted and the value is the key that types it: the Q key types 'a',
    // so the entry for A names Q.
    EXPECT_EQ(labels.key[JX_KEY_A], JX_KEY_Q + 1);
    EXPECT_EQ(labels.key[JX_KEY_Q], JX_KEY_A + 1);
    EXPECT_EQ(labels.key[JX_KEY_W], JX_KEY_Z + 1);
    EXPECT_EQ(labels.key[JX_KEY_Z], JX_KEY_W + 1);
    EXPECT_EQ(labels.key[JX_KEY_M], JX_KEY_SEMICOLON + 1);
    EXPECT_EQ(labels.key[JX_KEY_2], 0u);
    EXPECT_EQ(labels.key[JX_KEY_1], 0u);
    // Labels that no key types, such as 1 and 2 here, are not part of the count.
    EXPECT_EQ(foreign, 7u); // A, Q, W, Z, M, and the comma and semicolon labels

    // Two keys type "K": the first found keeps it, unless the K key itself types it.
    std::map<u32, u32> twice = {{JX_KEY_B, 'k'}, {JX_KEY_C, 'k'}};
    EXPECT_EQ(jx_key_labels_from(&labels, layout_char, &twice), 0u);
    EXPECT_EQ(labels.key[JX_KEY_K], JX_KEY_K + 1);
    // '\x01' matches no label, so the K key no longer claims K. B comes before C in key order and
    // wins; the labels B and C are left without a key.
    std::map<u32, u32> moved = {{JX_KEY_B, 'k'}, {JX_KEY_C, 'k'}, {JX_KEY_K, '\x01'}};
    EXPECT_EQ(jx_key_labels_from(&labels, layout_char, &moved), 1u);
    EXPECT_EQ(labels.key[JX_KEY_K], JX_KEY_B + 1);
    EXPECT_EQ(labels.key[JX_KEY_B], 0u);
    EXPECT_EQ(labels.key[JX_KEY_C], 0u);

    // A key that first gives its label away and then takes it back is not counted.
    std::map<u32, u32> back = {{JX_KEY_A, 'b'}};
    // The A key claims label B first, then the B key types 'b' itself and reclaims it, so the
    // count must return to 0. Label A is missing, which does not count as moved.
    EXPECT_EQ(jx_key_labels_from(&labels, layout_char, &back), 0u);
    EXPECT_EQ(labels.key[JX_KEY_B], JX_KEY_B + 1);
    EXPECT_EQ(labels.key[JX_KEY_A], 0u);
}

TEST(keyboard_death, labels_off_the_main_thread_stop)
{
    // The death test runs its statement in a child process, so the assert does not end the test
    // program. The thread is started inside the statement because the check concerns the calling
    // thread.
    EXPECT_DEATH(std::thread([] { jx_keyboard_labels_build(); }).join(),
                 literal_regex("assert triggered: is_main_thread()"));
}

} // namespace
