#ifndef ZORV_RDP_COMPAT_H
#define ZORV_RDP_COMPAT_H
/*
 * The engine is written against FreeRDP 3's client interface; Debian 12 ships FreeRDP 2.11. This is
 * the one place that maps the FreeRDP 3 names and calls the engine uses onto 2.11. Nothing else in
 * the engine tests the FreeRDP version.
 */
#include <stdlib.h>
#include <string.h>

#include <freerdp/addin.h>
#include <freerdp/channels/cliprdr.h>
#include <freerdp/client/channels.h>
#include <freerdp/client/cmdline.h>
#include <freerdp/client/cliprdr.h>
#include <freerdp/event.h>
#include <freerdp/freerdp.h>
#include <freerdp/settings.h>
#include <freerdp/version.h>

#if FREERDP_VERSION_MAJOR >= 3
#error "zorv_rdp_compat.h maps FreeRDP 3 names onto FreeRDP 2.11; with FreeRDP 3 use its own calls"
#endif

/* FreeRDP 3 aborts and polls through the context; 2.11 through the instance. */
static inline BOOL freerdp_abort_connect_context(rdpContext* context) {
    return (context && context->instance) ? freerdp_abort_connect(context->instance) : FALSE;
}
static inline BOOL freerdp_shall_disconnect_context(rdpContext* context) {
    return (context && context->instance) ? freerdp_shall_disconnect(context->instance) : TRUE;
}

/* Connection states by name. FreeRDP 3 splits the capability exchange into several states, the
 * first of them CONNECTION_STATE_CAPABILITIES_EXCHANGE_DEMAND_ACTIVE; 2.11 has one state for it.
 * The numbers differ between the versions, so the engine compares only these names. */
#define ZORV_STATE_NLA CONNECTION_STATE_NLA
#define ZORV_STATE_CAPABILITIES_EXCHANGE_DEMAND_ACTIVE CONNECTION_STATE_CAPABILITIES_EXCHANGE

/* FreeRDP 3 hands the certificate to the callback as PEM when this flag is set; 2.11 never sets it
 * (it always passes the SHA-256 fingerprint), so the PEM path only runs for 3-style callers. */
#ifndef VERIFY_CERT_FLAG_FP_IS_PEM
#define VERIFY_CERT_FLAG_FP_IS_PEM 0x200
#endif

/* Clipboard PDUs: FreeRDP 3 nests the header in a member named common; 2.11 inlines its fields. */
#define ZORV_CLIPRDR_HEADER(pdu) (pdu)

/* Channel event arguments are const in FreeRDP 3, mutable in 2.11. */
typedef ChannelConnectedEventArgs zorv_channel_connected_args;
typedef ChannelDisconnectedEventArgs zorv_channel_disconnected_args;

/* FreeRDP 3 lets a client read the add-in provider in force. 2.11 has no getter; its
 * freerdp_client_context_new() always installs freerdp_channels_load_static_addin_entry, the provider
 * of the channels built into libfreerdp-client, so that is the provider to pass requests on to. */
static inline FREERDP_LOAD_CHANNEL_ADDIN_ENTRY_FN freerdp_get_current_addin_provider(void) {
    return freerdp_channels_load_static_addin_entry;
}

/* FreeRDP 3 removes one static channel by name; 2.11 can only free the whole collection. The entry
 * and its argument strings were allocated with malloc/strdup by freerdp_client_add_static_channel. */
static inline BOOL freerdp_static_channel_collection_del(rdpSettings* settings, const char* name) {
    if (!settings || !name || !settings->StaticChannelArray) return FALSE;
    for (UINT32 i = 0; i < settings->StaticChannelCount; i++) {
        ADDIN_ARGV* channel = settings->StaticChannelArray[i];
        if (!channel || channel->argc < 1 || !channel->argv || !channel->argv[0] ||
            strcmp(channel->argv[0], name) != 0)
            continue;
        for (int a = 0; a < channel->argc; a++) free(channel->argv[a]);
        free((void*)channel->argv);
        free(channel);
        for (UINT32 j = i + 1; j < settings->StaticChannelCount; j++)
            settings->StaticChannelArray[j - 1] = settings->StaticChannelArray[j];
        settings->StaticChannelCount--;
        settings->StaticChannelArray[settings->StaticChannelCount] = NULL;
        return TRUE;
    }
    return FALSE;
}

/* FreeRDP 3's AuthenticateEx carries the reason of the question; 2.11 has Authenticate (NLA and
 * TLS logon) and GatewayAuthenticate without it. The engine's handler is installed on both through
 * these trampolines; the gateway is never enabled, so its reason is only for completeness. */
typedef enum { AUTH_NLA, AUTH_TLS, AUTH_RDP, GW_AUTH_HTTP, GW_AUTH_RDG, GW_AUTH_RPC } rdp_auth_reason;
typedef BOOL (*pAuthenticateEx)(freerdp* instance, char** username, char** password, char** domain,
                                rdp_auth_reason reason);
BOOL zorv_authenticate_ex(freerdp* instance, char** username, char** password, char** domain,
                          rdp_auth_reason reason);
static inline BOOL zorv_compat_authenticate(freerdp* instance, char** u, char** p, char** d) {
    return zorv_authenticate_ex(instance, u, p, d, AUTH_NLA);
}
static inline BOOL zorv_compat_gateway_authenticate(freerdp* instance, char** u, char** p, char** d) {
    return zorv_authenticate_ex(instance, u, p, d, GW_AUTH_HTTP);
}
static inline void zorv_compat_install_authenticate_ex(freerdp* instance) {
    instance->Authenticate = zorv_compat_authenticate;
    instance->GatewayAuthenticate = zorv_compat_gateway_authenticate;
}

/* FreeRDP 3 keeps the known-hosts store in the configuration folder named by FreeRDP_ConfigPath;
 * 2.11 does the same (known_hosts2 and the certs folder). Same key in both. */
#define ZORV_SETTING_CONFIG_PATH FreeRDP_ConfigPath

#endif
