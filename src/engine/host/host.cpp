#include "engine/host/host.h"

// The channel's wire format is not built yet: no channel is ever made, so the engine runs
// without one exactly as it does for a game that declares no messages.
JxHostChannel *jx_host_channel_create(const JxHostChannelDesc *desc)
{
    (void)desc;
    return nullptr;
}

void jx_host_channel_receive(JxHostChannel *channel,
                             void (*hook)(JxEngineContext *, const JxHostMessage *),
                             JxEngineContext *context)
{
    (void)channel;
    (void)hook;
    (void)context;
}

void jx_host_channel_flush(JxHostChannel *channel)
{
    (void)channel;
}
