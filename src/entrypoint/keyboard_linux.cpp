/*
 * Translates keys between SDL scancodes, os keys and JxKey, and works out which key types each
 * shortcut character. One table of pairs serves both SDL directions by linear search, while the
 * other translations are ranges and switches. To build the labels, each candidate engine key is
 * traced back to an os key and an SDL scancode, SDL is asked for its character, and the key is
 * filed under the label of that character. The result sits in one process-wide table, which
 * follows a layout change only when the build is run again.
 */
#include "entrypoint/keyboard.h"

#include "lib/thread_context.h"
#include "os/os_log.h"

#include <SDL2/SDL.h>

// SDL scancode -> kernel key code. Missing entries are 0.
struct ScancodePair {
    // Lookups compare these after widening to u32, so an argument above 65535 matches nothing
    // instead of wrapping onto an entry.
    u16 sdl;
    u16 os;
};

// Order matters for 43, the one os key listed twice. The reverse search returns the first match,
// so 43 goes back to SDL_SCANCODE_BACKSLASH and not to SDL_SCANCODE_NONUSHASH.
static const ScancodePair SDL_TO_OS[] = {
    {SDL_SCANCODE_A, 30}, {SDL_SCANCODE_B, 48}, {SDL_SCANCODE_C, 46}, {SDL_SCANCODE_D, 32},
    {SDL_SCANCODE_E, 18}, {SDL_SCANCODE_F, 33}, {SDL_SCANCODE_G, 34}, {SDL_SCANCODE_H, 35},
    {SDL_SCANCODE_I, 23}, {SDL_SCANCODE_J, 36}, {SDL_SCANCODE_K, 37}, {SDL_SCANCODE_L, 38},
    {SDL_SCANCODE_M, 50}, {SDL_SCANCODE_N, 49}, {SDL_SCANCODE_O, 24}, {SDL_SCANCODE_P, 25},
    {SDL_SCANCODE_Q, 16}, {SDL_SCANCODE_R, 19}, {SDL_SCANCODE_S, 31}, {SDL_SCANCODE_T, 20},
    {SDL_SCANCODE_U, 22}, {SDL_SCANCODE_V, 47}, {SDL_SCANCODE_W, 17}, {SDL_SCANCODE_X, 45},
    {SDL_SCANCODE_Y, 21}, {SDL_SCANCODE_Z, 44},
    {SDL_SCANCODE_1, 2}, {SDL_SCANCODE_2, 3}, {SDL_SCANCODE_3, 4}, {SDL_SCANCODE_4, 5},
    {SDL_SCANCODE_5, 6}, {SDL_SCANCODE_6, 7}, {SDL_SCANCODE_7, 8}, {SDL_SCANCODE_8, 9},
    {SDL_SCANCODE_9, 10}, {SDL_SCANCODE_0, 11},
    {SDL_SCANCODE_RETURN, 28}, {SDL_SCANCODE_ESCAPE, 1}, {SDL_SCANCODE_BACKSPACE, 14},
    {SDL_SCANCODE_TAB, 15}, {SDL_SCANCODE_SPACE, 57}, {SDL_SCANCODE_MINUS, 12},
    {SDL_SCANCODE_EQUALS, 13}, {SDL_SCANCODE_LEFTBRACKET, 26}, {SDL_SCANCODE_RIGHTBRACKET, 27},
    {SDL_SCANCODE_BACKSLASH, 43}, {SDL_SCANCODE_NONUSHASH, 43}, {SDL_SCANCODE_SEMICOLON, 39},
    {SDL_SCANCODE_APOSTROPHE, 40}, {SDL_SCANCODE_GRAVE, 41}, {SDL_SCANCODE_COMMA, 51},
    {SDL_SCANCODE_PERIOD, 52}, {SDL_SCANCODE_SLASH, 53}, {SDL_SCANCODE_CAPSLOCK, 58},
    {SDL_SCANCODE_F1, 59}, {SDL_SCANCODE_F2, 60}, {SDL_SCANCODE_F3, 61}, {SDL_SCANCODE_F4, 62},
    {SDL_SCANCODE_F5, 63}, {SDL_SCANCODE_F6, 64}, {SDL_SCANCODE_F7, 65}, {SDL_SCANCODE_F8, 66},
    {SDL_SCANCODE_F9, 67}, {SDL_SCANCODE_F10, 68}, {SDL_SCANCODE_F11, 87}, {SDL_SCANCODE_F12, 88},
    {SDL_SCANCODE_PRINTSCREEN, 99}, {SDL_SCANCODE_SCROLLLOCK, 70}, {SDL_SCANCODE_PAUSE, 119},
    {SDL_SCANCODE_INSERT, 110}, {SDL_SCANCODE_HOME, 102}, {SDL_SCANCODE_PAGEUP, 104},
    {SDL_SCANCODE_DELETE, 111}, {SDL_SCANCODE_END, 107}, {SDL_SCANCODE_PAGEDOWN, 109},
    {SDL_SCANCODE_RIGHT, 106}, {SDL_SCANCODE_LEFT, 105}, {SDL_SCANCODE_DOWN, 108},
    {SDL_SCANCODE_UP, 103}, {SDL_SCANCODE_NUMLOCKCLEAR, 69}, {SDL_SCANCODE_KP_DIVIDE, 98},
    {SDL_SCANCODE_KP_MULTIPLY, 55}, {SDL_SCANCODE_KP_MINUS, 74}, {SDL_SCANCODE_KP_PLUS, 78},
    {SDL_SCANCODE_KP_ENTER, 96}, {SDL_SCANCODE_KP_1, 79}, {SDL_SCANCODE_KP_2, 80},
    {SDL_SCANCODE_KP_3, 81}, {SDL_SCANCODE_KP_4, 75}, {SDL_SCANCODE_KP_5, 76},
    {SDL_SCANCODE_KP_6, 77}, {SDL_SCANCODE_KP_7, 71}, {SDL_SCANCODE_KP_8, 72},
    {SDL_SCANCODE_KP_9, 73}, {SDL_SCANCODE_KP_0, 82}, {SDL_SCANCODE_KP_PERIOD, 83},
    {SDL_SCANCODE_NONUSBACKSLASH, 86}, {SDL_SCANCODE_LCTRL, 29}, {SDL_SCANCODE_LSHIFT, 42},
    {SDL_SCANCODE_LALT, 56}, {SDL_SCANCODE_LGUI, 125}, {SDL_SCANCODE_RCTRL, 97},
    {SDL_SCANCODE_RSHIFT, 54}, {SDL_SCANCODE_RALT, 100}, {SDL_SCANCODE_RGUI, 126},
};

// Indexed by label. An entry is the number of the typing key plus one, so that 0 can mean that no
// key types the label.
static JxKeyLabels g_labels;

u32 jx_scancode_to_os_key(u32 code, u32 extended)
{
    // Plain codes up to 88 pass through unchanged: 30 stays 30. From 89 on they give 0.
    if (!extended) return code < 89 ? code : 0;
    // Extended keys reuse the codes of other keys: 28 is the main Enter when plain and the keypad
    // Enter when extended, so the flag has to be settled before the code is read.
    switch (code) {
    case 28: return 96;  // keypad Enter
    case 29: return 97;  // right Ctrl
    case 56: return 100; // right Alt
    case 71: return 102; // Home
    case 72: return 103; // Up
    case 73: return 104; // Page Up
    case 75: return 105; // Left
    case 77: return 106; // Right
    case 79: return 107; // End
    case 80: return 108; // Down
    case 81: return 109; // Page Down
    case 82: return 110; // Insert
    case 83: return 111; // Delete
    default: return 0;
    }
}

u32 jx_os_key_to_key(u32 os)
{
    // The letter rows follow the physical keyboard, not the alphabet, so they need tables. The
    // entries are u8, so these JxKey values must stay below 256.
    static const u8 ROW_Q[] = {JX_KEY_Q, JX_KEY_W, JX_KEY_E, JX_KEY_R, JX_KEY_T,
                               JX_KEY_Y, JX_KEY_U, JX_KEY_I, JX_KEY_O, JX_KEY_P};
    static const u8 ROW_A[] = {JX_KEY_A, JX_KEY_S, JX_KEY_D, JX_KEY_F, JX_KEY_G,
                               JX_KEY_H, JX_KEY_J, JX_KEY_K, JX_KEY_L};
    static const u8 ROW_Z[] = {JX_KEY_Z, JX_KEY_X, JX_KEY_C, JX_KEY_V, JX_KEY_B, JX_KEY_N, JX_KEY_M};
    // Os keys 2 to 10 are the digits 1 to 9: os key 4 gives JX_KEY_1 + 2, the digit 3. This needs
    // the digits to be consecutive in JxKey. The digit 0 comes after 9 on the keyboard, at 11, and
    // has its own case.
    if (os >= 2 && os <= 10) return JX_KEY_1 + (os - 2);
    if (os >= 16 && os <= 25) return ROW_Q[os - 16];
    if (os >= 30 && os <= 38) return ROW_A[os - 30];
    if (os >= 44 && os <= 50) return ROW_Z[os - 44];
    // F11 and F12 are not part of this run; they sit at 87 and 88 and are handled in the switch.
    if (os >= 59 && os <= 68) return JX_KEY_F1 + (os - 59);
    switch (os) {
    case 1: return JX_KEY_ESCAPE;
    case 11: return JX_KEY_0;
    case 12: return JX_KEY_MINUS;
    case 13: return JX_KEY_EQUALS;
    case 14: return JX_KEY_BACKSPACE;
    case 15: return JX_KEY_TAB;
    case 26: return JX_KEY_LEFT_BRACKET;
    case 27: return JX_KEY_RIGHT_BRACKET;
    // Both Enter keys become the same engine key, so the way back from JX_KEY_ENTER is ambiguous;
    // sdl_char_of settles on 28, the lower one.
    case 28: case 96: return JX_KEY_ENTER;
    case 29: return JX_KEY_LEFT_CTRL;
    case 39: return JX_KEY_SEMICOLON;
    case 40: return JX_KEY_APOSTROPHE;
    case 41: return JX_KEY_GRAVE;
    case 42: return JX_KEY_LEFT_SHIFT;
    case 43: return JX_KEY_BACKSLASH;
    case 51: return JX_KEY_COMMA;
    case 52: return JX_KEY_PERIOD;
    case 53: return JX_KEY_SLASH;
    case 54: return JX_KEY_RIGHT_SHIFT;
    case 56: return JX_KEY_LEFT_ALT;
    case 57: return JX_KEY_SPACE;
    case 87: return JX_KEY_F11;
    case 88: return JX_KEY_F12;
    case 97: return JX_KEY_RIGHT_CTRL;
    case 100: return JX_KEY_RIGHT_ALT;
    case 102: return JX_KEY_HOME;
    case 103: return JX_KEY_UP;
    case 104: return JX_KEY_PAGE_UP;
    case 105: return JX_KEY_LEFT;
    case 106: return JX_KEY_RIGHT;
    case 107: return JX_KEY_END;
    case 108: return JX_KEY_DOWN;
    case 109: return JX_KEY_PAGE_DOWN;
    case 110: return JX_KEY_INSERT;
    case 111: return JX_KEY_DELETE;
    default: return JX_KEY_COUNT;
    }
}

u32 jx_sdl_scancode_to_os_key(u32 sdl_scancode)
{
    for (const ScancodePair &p : SDL_TO_OS)
        if (p.sdl == sdl_scancode) return p.os;
    return 0;
}

u32 jx_os_key_to_sdl_scancode(u32 os_key)
{
    // 0 stands for no key, so it must not match even if an entry were added without an os key.
    for (const ScancodePair &p : SDL_TO_OS)
        if (os_key != 0 && p.os == os_key) return p.sdl;
    return SDL_SCANCODE_UNKNOWN;
}

// The label key of a printable ASCII byte, or JX_KEY_COUNT.
static u32 label_key(u32 c)
{
    // Only capitals are matched, so the caller folds lowercase first. The arithmetic needs A to Z
    // and 0 to 9 to be consecutive in JxKey.
    if (c >= 'A' && c <= 'Z') return JX_KEY_A + (c - 'A');
    if (c >= '0' && c <= '9') return JX_KEY_0 + (c - '0');
    switch (c) {
    case '[': return JX_KEY_LEFT_BRACKET;
    case ']': return JX_KEY_RIGHT_BRACKET;
    case '`': return JX_KEY_GRAVE;
    case '-': return JX_KEY_MINUS;
    case '=': return JX_KEY_EQUALS;
    case ';': return JX_KEY_SEMICOLON;
    case '\'': return JX_KEY_APOSTROPHE;
    case ',': return JX_KEY_COMMA;
    case '.': return JX_KEY_PERIOD;
    case '/': return JX_KEY_SLASH;
    case '\\': return JX_KEY_BACKSLASH;
    default: return JX_KEY_COUNT;
    }
}

// On a French layout the key JX_KEY_Q types 'a', so the entry for JX_KEY_A becomes JX_KEY_Q + 1
// and counts as foreign.
u32 jx_key_labels_from(JxKeyLabels *out, JxKeyCharFunc char_of, void *user)
{
    *out = JxKeyLabels{};
    for (u32 i = 0; i < JX_KEY_COUNT; ++i) {
        // Keys numbered between JX_KEY_9 and JX_KEY_LEFT_BRACKET take no part. The test relies on
        // the order of JxKey, so moving a key there can add or drop its label.
        if (i > JX_KEY_9 && i < JX_KEY_LEFT_BRACKET) continue;
        u32 c = char_of(i, user);
        // Drops control characters, delete and surrogates; the 0 that means no character falls
        // under the first test.
        if (c < 32 || c == 127 || (c >= 0xD800 && c <= 0xDFFF)) continue;
        if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
        if (c >= 0x80) continue; // labels are single ASCII bytes
        u32 label = label_key(c);
        if (label == JX_KEY_COUNT) continue;
        // The first key to type a character gets its label, but the key the label is named after
        // takes it over even when it comes later. The plus one is stored in a byte, so key numbers
        // must stay below 255.
        if (out->key[label] == 0 || i == label) out->key[label] = (u8)(i + 1);
    }
    // Counted at the end: a key that later takes back its own label is no longer foreign.
    u32 foreign = 0;
    for (u32 label = 0; label < JX_KEY_COUNT; ++label)
        if (out->key[label] != 0 && out->key[label] != label + 1) ++foreign;
    return foreign;
}

// The character the current layout puts on a key, through the key's first os key.
static u32 sdl_char_of(u32 key, void *user)
{
    (void)user;
    // The highest os key that maps to an engine key is 111, so stopping before 128 misses none.
    for (u32 os = 1; os < 128; ++os) {
        if (jx_os_key_to_key(os) != key) continue;
        SDL_Keycode k = SDL_GetKeyFromScancode((SDL_Scancode)jx_os_key_to_sdl_scancode(os));
        // SDL sets SDLK_SCANCODE_MASK on keycodes without a character, such as arrows and function
        // keys. Those and the unknown keycode 0 are reported as no character; the rest are code
        // points.
        return k > 0 && !(k & SDLK_SCANCODE_MASK) ? (u32)k : 0u;
    }
    return 0;
}

void jx_keyboard_labels_build(void)
{
    // The table is cleared and refilled in place without a lock, which is why a single thread has
    // to own it.
    JX_ASSERTF(is_main_thread(), "assert triggered: is_main_thread()");
    u32 foreign = jx_key_labels_from(&g_labels, sdl_char_of, nullptr);
    JX_LOG_INFO("entrypoint", "keyboard: layout read, % shortcut labels on other keys", foreign);
}

// The pointer stays the same across rebuilds, so a caller that keeps it sees the new labels after
// the next build.
const JxKeyLabels *jx_keyboard_labels(void)
{
    return &g_labels;
}
