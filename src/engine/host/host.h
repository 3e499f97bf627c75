// host.h: the typed message channel to a program that embeds or drives the engine. The
// channel exists only when the game declares host messages; this game declares none.
#pragma once

#include "app/app.h"
#include "lib/base.h"

struct JxHostChannel;
struct JxEngineContext;

typedef void (*JxHostSendFunc)(const void *data, u64 size, void *user);

struct JxHostChannelDesc {
    u32 buffer_size; // outbound frame buffer; 0: 4 MiB
    u64 schema_hash;
    const JxHostSchemaEntry *schema;
    u32 schema_count;
    JxHostSendFunc send;
    void *send_user;
};

// Null when the channel cannot be made.
JxHostChannel *jx_host_channel_create(const JxHostChannelDesc *desc);
// Frame start: validates the host's batch and hands each accepted message to hook.
void jx_host_channel_receive(JxHostChannel *channel,
                             void (*hook)(JxEngineContext *, const JxHostMessage *),
                             JxEngineContext *context);
// Frame end: sends what the game wrote.
void jx_host_channel_flush(JxHostChannel *channel);
