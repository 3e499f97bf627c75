// keyboard.h: key numbering on this platform and the layout's shortcut labels.
//
// Keys reach the engine as SDL scancodes; they are first turned into "os keys", which are
// the kernel's input-event key codes (the same numbers as PC/AT set-1 scan codes for the
// main block, with the extended keys at 96 and above), and then into JxKey. Keys that are
// not engine keys (the keypad but its Enter, Caps Lock, Print Screen, the system keys) map
// to no key.
#pragma once

#include "engine/input.h"
#include "lib/base.h"

// A set-1 scan code (with its extended flag) to an os key; 0 for codes without one.
u32 jx_scancode_to_os_key(u32 code, u32 extended);
// An os key to a JxKey; JX_KEY_COUNT for everything that is not an engine key.
u32 jx_os_key_to_key(u32 os_key);
// An SDL scancode to an os key; 0 when the key has none.
u32 jx_sdl_scancode_to_os_key(u32 sdl_scancode);
// The SDL scancode of an os key; 0 (unknown) when none.
u32 jx_os_key_to_sdl_scancode(u32 os_key);

// The character (a Unicode code point, 0 for none) that a key types on the current layout.
typedef u32 (*JxKeyCharFunc)(u32 key, void *user);
// Builds the label table from a layout; returns how many labels sit on another key.
u32 jx_key_labels_from(JxKeyLabels *out, JxKeyCharFunc char_of, void *user);
// Rebuilds the process's table from the current layout and logs its count. Main thread only.
void jx_keyboard_labels_build(void);
// The process's table (all zero before the first build).
const JxKeyLabels *jx_keyboard_labels(void);
