/* The engine's own FreeRDP plug-ins: the add-in provider, the sound device that hands PCM to the
 * audio callback, and the "null" dynamic channels that accept channels servers open and discard
 * what arrives (the mouse-cursor channel answers one message). */
#include <stdlib.h>
#include <string.h>

#include <winpr/stream.h>

#include "zorv_rdp_internal.h"

ZORV_ATOMIC(zorv_rdp_session*) g_pending_rdpsnd_session;
FREERDP_LOAD_CHANNEL_ADDIN_ENTRY_FN g_default_addin_provider;

#define ZORV_MOUSECURSOR_CHANNEL "Microsoft::Windows::RDS::MouseCursor"

const char* const kZorvNullDvcChannels[ZORV_NULL_DVC_COUNT][2] = {
    {"zorv-telemetry", "Microsoft::Windows::RDS::Telemetry"},
    {"zorv-framebufctl", "Microsoft::Windows::RDS::Frame_Buffer::Control::v08.01"},
    {"zorv-videoctl", "Microsoft::Windows::RDS::Video::Control::v08.01"},
    {"zorv-videodata", "Microsoft::Windows::RDS::Video::Data::v08.01"},
    {"zorv-geometry", "Microsoft::Windows::RDS::Geometry::v08.01"},
    {"zorv-echo", "ECHO"},
    {"zorv-audiolossy", "AUDIO_PLAYBACK_LOSSY_DVC"},
    {"zorv-rdcamera", "RDCamera_Device_Enumerator"},
    {"zorv-mousecursor", ZORV_MOUSECURSOR_CHANNEL},
};

/* ---- Null dynamic channels ---- */

typedef struct zorv_null_plugin {
    IWTSPlugin iface;
    IWTSVirtualChannelManager* manager;
    IWTSListenerCallback listener_callback;
    struct zorv_null_plugin* self;
    const char* channel_name;
    IWTSListener* listener;
} zorv_null_plugin;

typedef struct zorv_null_channel {
    IWTSVirtualChannelCallback iface;
    IWTSVirtualChannel* channel; /* mouse-cursor channel only */
} zorv_null_channel;

UINT zorv_mousecursor_on_data(IWTSVirtualChannel* channel, const BYTE* data, size_t len) {
    if (len < 4) return CHANNEL_RC_OK;
    uint16_t type = (uint16_t)(data[0] | (data[1] << 8));
    if (type != 1 || len - 4 < 4) return CHANNEL_RC_OK;
    BYTE reply[8] = {2, 0, 0, 0, data[4], data[5], data[6], data[7]};
    if (!channel || !channel->Write) return CHANNEL_RC_OK;
    return channel->Write(channel, sizeof reply, reply, NULL);
}

static UINT null_on_data_discard(IWTSVirtualChannelCallback* cb, wStream* data) {
    (void)cb, (void)data;
    return CHANNEL_RC_OK;
}

static UINT null_on_data_mousecursor(IWTSVirtualChannelCallback* cb, wStream* data) {
    zorv_null_channel* ch = (zorv_null_channel*)cb;
    if (!data) return CHANNEL_RC_OK;
    return zorv_mousecursor_on_data(ch->channel, Stream_Pointer(data), Stream_GetRemainingLength(data));
}

static UINT null_on_open(IWTSVirtualChannelCallback* cb) {
    (void)cb;
    return CHANNEL_RC_OK;
}

static UINT null_on_close(IWTSVirtualChannelCallback* cb) {
    free(cb);
    return CHANNEL_RC_OK;
}

static UINT null_on_new_channel(IWTSListenerCallback* listener_cb, IWTSVirtualChannel* channel, BYTE* data,
                                BOOL* accept, IWTSVirtualChannelCallback** out) {
    (void)data;
    zorv_null_plugin* plugin =
        (zorv_null_plugin*)((char*)listener_cb - offsetof(zorv_null_plugin, listener_callback));
    zorv_null_channel* ch = calloc(1, sizeof *ch);
    if (!ch) return CHANNEL_RC_NO_MEMORY;
    ch->iface.OnOpen = null_on_open;
    ch->iface.OnClose = null_on_close;
    if (strcmp(plugin->channel_name, ZORV_MOUSECURSOR_CHANNEL) == 0) {
        ch->iface.OnDataReceived = null_on_data_mousecursor;
        ch->channel = channel;
    } else {
        ch->iface.OnDataReceived = null_on_data_discard;
    }
    *accept = TRUE;
    *out = &ch->iface;
    return CHANNEL_RC_OK;
}

static UINT null_initialize(IWTSPlugin* iface, IWTSVirtualChannelManager* manager) {
    zorv_null_plugin* plugin = (zorv_null_plugin*)iface;
    plugin->manager = manager;
    plugin->listener_callback.OnNewChannelConnection = null_on_new_channel;
    return manager->CreateListener(manager, plugin->channel_name, 0, &plugin->listener_callback,
                                   &plugin->listener);
}

static UINT null_terminated(IWTSPlugin* iface) {
    free(iface);
    return CHANNEL_RC_OK;
}

UINT zorv_null_dvc_register(IDRDYNVC_ENTRY_POINTS* ep, const char* plugin_name, const char* channel_name) {
    if (!ep || !plugin_name || !channel_name || !ep->RegisterPlugin || !ep->GetPlugin)
        return ERROR_INVALID_PARAMETER;
    if (ep->GetPlugin(ep, plugin_name)) return CHANNEL_RC_OK;
    zorv_null_plugin* plugin = calloc(1, sizeof *plugin);
    if (!plugin) return ERROR_NOT_ENOUGH_MEMORY;
    plugin->iface.Initialize = null_initialize;
    plugin->iface.Terminated = null_terminated;
    plugin->self = plugin;
    plugin->channel_name = channel_name;
    UINT rc = ep->RegisterPlugin(ep, plugin_name, &plugin->iface);
    if (rc != CHANNEL_RC_OK) free(plugin);
    return rc;
}

#define ZORV_NULL_DVC_ENTRY(n)                                                                     \
    static UINT zorv_null_dvc_entry_##n(IDRDYNVC_ENTRY_POINTS* ep) {                                \
        return zorv_null_dvc_register(ep, kZorvNullDvcChannels[n][0], kZorvNullDvcChannels[n][1]); \
    }
ZORV_NULL_DVC_ENTRY(0)
ZORV_NULL_DVC_ENTRY(1)
ZORV_NULL_DVC_ENTRY(2)
ZORV_NULL_DVC_ENTRY(3)
ZORV_NULL_DVC_ENTRY(4)
ZORV_NULL_DVC_ENTRY(5)
ZORV_NULL_DVC_ENTRY(6)
ZORV_NULL_DVC_ENTRY(7)
ZORV_NULL_DVC_ENTRY(8)

static const PDVC_PLUGIN_ENTRY kZorvNullDvcEntries[ZORV_NULL_DVC_COUNT] = {
    zorv_null_dvc_entry_0, zorv_null_dvc_entry_1, zorv_null_dvc_entry_2,
    zorv_null_dvc_entry_3, zorv_null_dvc_entry_4, zorv_null_dvc_entry_5,
    zorv_null_dvc_entry_6, zorv_null_dvc_entry_7, zorv_null_dvc_entry_8,
};

/* ---- Sound device ---- */

typedef struct zorv_rdpsnd_device {
    rdpsndDevicePlugin device;
    zorv_rdp_session* session;
    UINT32 volume;
    UINT32 samples_per_sec;
    UINT16 channels;
    UINT16 bits_per_sample;
    UINT16 format_tag;
} zorv_rdpsnd_device;

static BOOL snd_format_supported(rdpsndDevicePlugin* device, const AUDIO_FORMAT* f) {
    (void)device;
    if (!f || f->wFormatTag != WAVE_FORMAT_PCM || f->wBitsPerSample != 16) return FALSE;
    if (f->nChannels != 1 && f->nChannels != 2) return FALSE;
    switch (f->nSamplesPerSec) {
        case 16000: case 22050: case 44100: case 48000: return TRUE;
        default: return FALSE;
    }
}

static BOOL snd_open(rdpsndDevicePlugin* device, const AUDIO_FORMAT* f, UINT32 latency) {
    (void)latency;
    zorv_rdpsnd_device* d = (zorv_rdpsnd_device*)device;
    if (!d || !f) return FALSE;
    d->samples_per_sec = f->nSamplesPerSec;
    d->channels = f->nChannels;
    d->bits_per_sample = f->wBitsPerSample;
    d->format_tag = f->wFormatTag;
    return TRUE;
}

static void snd_close(rdpsndDevicePlugin* device) {
    zorv_rdpsnd_device* d = (zorv_rdpsnd_device*)device;
    if (!d) return;
    d->samples_per_sec = 0;
    d->channels = 0;
    d->bits_per_sample = 0;
}

static UINT32 snd_get_volume(rdpsndDevicePlugin* device) {
    zorv_rdpsnd_device* d = (zorv_rdpsnd_device*)device;
    return (d && d->volume) ? d->volume : 0xFFFFFFFFu;
}

static BOOL snd_set_volume(rdpsndDevicePlugin* device, UINT32 value) {
    zorv_rdpsnd_device* d = (zorv_rdpsnd_device*)device;
    if (d) d->volume = value;
    return TRUE;
}

static UINT snd_play(rdpsndDevicePlugin* device, const BYTE* data, size_t size) {
    zorv_rdpsnd_device* d = (zorv_rdpsnd_device*)device;
    if (!d || !data || !size || !d->session || atomic_load(&d->session->audio_enabled) != 1) return 0;
    zorv_rdp_session* s = d->session;
    pthread_rwlock_rdlock(&s->cb_lock);
    if (s->cb.on_audio)
        s->cb.on_audio(s->user, data, size, d->samples_per_sec, d->channels, d->bits_per_sample);
    pthread_rwlock_unlock(&s->cb_lock);
    return 0;
}

static void snd_free(rdpsndDevicePlugin* device) {
    zorv_rdpsnd_device* d = (zorv_rdpsnd_device*)device;
    if (d && d->session) zorv_session_unref(d->session);
    free(d);
}

UINT zorv_freerdp_rdpsnd_client_subsystem_entry(PFREERDP_RDPSND_DEVICE_ENTRY_POINTS ep) {
    if (!ep || !ep->pRegisterRdpsndDevice) return ERROR_INVALID_PARAMETER;
    zorv_rdpsnd_device* d = calloc(1, sizeof *d);
    if (!d) return CHANNEL_RC_NO_MEMORY;
    d->device.FormatSupported = snd_format_supported;
    d->device.Open = snd_open;
    d->device.GetVolume = snd_get_volume;
    d->device.SetVolume = snd_set_volume;
    d->device.Play = snd_play;
    d->device.Close = snd_close;
    d->device.Free = snd_free;
    /* The pending pointer carries a reference that the device now owns until it is freed. */
    d->session = atomic_exchange(&g_pending_rdpsnd_session, NULL);
    ep->pRegisterRdpsndDevice(ep->rdpsnd, &d->device);
    return CHANNEL_RC_OK;
}

/* ---- Add-in provider ---- */

PVIRTUALCHANNELENTRY zorv_rdpsnd_addin_provider(LPCSTR name, LPCSTR subsystem, LPCSTR type,
                                                DWORD flags) {
    if (name && subsystem && strcmp(name, "rdpsnd") == 0 && strcmp(subsystem, "zorv") == 0)
        return (PVIRTUALCHANNELENTRY)zorv_freerdp_rdpsnd_client_subsystem_entry;
    if ((flags & FREERDP_ADDIN_CHANNEL_DYNAMIC) && name)
        for (int i = 0; i < ZORV_NULL_DVC_COUNT; i++)
            if (strcmp(name, kZorvNullDvcChannels[i][0]) == 0)
                return (PVIRTUALCHANNELENTRY)kZorvNullDvcEntries[i];
    return g_default_addin_provider ? g_default_addin_provider(name, subsystem, type, flags) : NULL;
}
