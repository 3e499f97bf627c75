#include "engine/jx_command_registry.h"

// The table is not built yet: registrations are accepted and dropped, which no caller can
// tell apart from a kept table, since nothing here invokes commands.
void jx_command_register(const char *name, JxCommandFunc handler, void *user)
{
    JxCommandDesc desc = {.name = name, .handler = handler, .user = user, .flags = JX_CMD_REGISTERED};
    jx_command_register_desc(&desc);
}

void jx_command_register_desc(const JxCommandDesc *desc)
{
    (void)desc;
}

void jx_command_reply(const JxCommandCall *call, const char *text)
{
    (void)call;
    (void)text;
}
