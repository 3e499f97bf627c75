// jx_command_registry.h: the process-wide table of named console commands (a name, a
// handler, a user pointer, flags and an optional undo handler). Subsystems register commands
// at start-up; a command receives its argument text and may write a short reply. Nothing in
// this program invokes commands: the table is filled and kept, and can be read back by name.
// The table starts with room for 64 commands and the built-in "log" in place, and doubles as
// it fills; registration is safe from any thread.
#pragma once

#include "lib/base.h"

enum {
    JX_CMD_REGISTERED = 1,
    JX_CMD_UNDOABLE = 2, // needs an undo handler
    JX_CMD_REPLY_CAPACITY = 128,
};

struct JxCommandReply {
    u32 success;
    u32 length;
    char text[JX_CMD_REPLY_CAPACITY];
};

// What a handler receives: the argument text and, when the caller wants one, a reply.
struct JxCommandCall {
    const char *args;
    JxCommandReply *reply; // may be null
};

typedef void (*JxCommandFunc)(const JxCommandCall *call, void *user);

struct JxCommandDesc {
    const char *name;
    JxCommandFunc handler;
    void *user;
    const char *help;  // descriptive; zero in every registration here
    const char *usage;
    u32 flags;
    JxCommandFunc undo;
};

// Registers with JX_CMD_REGISTERED through jx_command_register_desc.
void jx_command_register(const char *name, JxCommandFunc handler, void *user);
// Adds a command, or replaces the one of the same name. JX_CMD_UNDOABLE without an undo
// handler is fatal.
void jx_command_register_desc(const JxCommandDesc *desc);
// Writes a failed reply (success 0) of at most 127 bytes when the call has a reply record.
void jx_command_reply(const JxCommandCall *call, const char *text);

struct JxCommandTableInfo {
    u32 count;
    u32 capacity;
};

// Copies the command registered under name (exact) into out (may be null); 0 when none.
u32 jx_command_find(const char *name, JxCommandDesc *out);
JxCommandTableInfo jx_command_table_info(void);

// The XR debugging commands ("xr_pose", "xr_button", "xr_eye", "xr_recenter", "xr_event"),
// acting on the engine's XR state; registered once an XR state exists after start-up.
void jx_xr_commands_register(void);
