/* Clipboard text in both directions over the clipboard channel (CF_UNICODETEXT only). The server's
 * data is read within its stated length; the text offered last is served to every request. */
#include <stdlib.h>
#include <string.h>

#include <openssl/crypto.h>

#include "zorv_rdp_internal.h"

#define ZORV_CF_UNICODETEXT 13

static zorv_rdp_session* clip_session(CliprdrClientContext* c) {
    return c ? (zorv_rdp_session*)c->custom : NULL;
}

void zorv_cliprdr_attach(zorv_rdp_session* s, CliprdrClientContext* c) {
    c->custom = s;
    c->MonitorReady = zorv_cliprdr_monitor_ready;
    c->ServerCapabilities = zorv_cliprdr_server_capabilities;
    c->ServerFormatList = zorv_cliprdr_server_format_list;
    c->ServerFormatDataRequest = zorv_cliprdr_server_format_data_request;
    c->ServerFormatDataResponse = zorv_cliprdr_server_format_data_response;
    pthread_mutex_lock(&s->ctx_lock);
    s->cliprdr = c;
    pthread_mutex_unlock(&s->ctx_lock);
}

static UINT send_format_list(CliprdrClientContext* c, bool with_text) {
    CLIPRDR_FORMAT text = {.formatId = ZORV_CF_UNICODETEXT, .formatName = NULL};
    CLIPRDR_FORMAT_LIST list;
    memset(&list, 0, sizeof list);
    ZORV_CLIPRDR_HEADER(list).msgType = CB_FORMAT_LIST;
    ZORV_CLIPRDR_HEADER(list).msgFlags = 0;
    ZORV_CLIPRDR_HEADER(list).dataLen = 0;
    list.numFormats = with_text ? 1 : 0;
    list.formats = with_text ? &text : NULL;
    return c->ClientFormatList(c, &list);
}

UINT zorv_cliprdr_monitor_ready(CliprdrClientContext* c, const CLIPRDR_MONITOR_READY* m) {
    (void)m;
    if (!c || !c->ClientFormatList) return CHANNEL_RC_OK;
    return send_format_list(c, false);
}

UINT zorv_cliprdr_server_capabilities(CliprdrClientContext* c, const CLIPRDR_CAPABILITIES* caps) {
    (void)c, (void)caps;
    return CHANNEL_RC_OK;
}

UINT zorv_cliprdr_server_format_list(CliprdrClientContext* c, const CLIPRDR_FORMAT_LIST* list) {
    if (!c || !list) return ERROR_INVALID_PARAMETER;
    if (c->ClientFormatListResponse) {
        CLIPRDR_FORMAT_LIST_RESPONSE resp;
        memset(&resp, 0, sizeof resp);
        ZORV_CLIPRDR_HEADER(resp).msgType = CB_FORMAT_LIST_RESPONSE;
        ZORV_CLIPRDR_HEADER(resp).msgFlags = CB_RESPONSE_OK;
        c->ClientFormatListResponse(c, &resp);
    }
    bool has_text = false;
    for (UINT32 i = 0; list->formats && i < list->numFormats; i++)
        if (list->formats[i].formatId == ZORV_CF_UNICODETEXT) has_text = true;
    if (!has_text || !c->ClientFormatDataRequest) return CHANNEL_RC_OK;
    CLIPRDR_FORMAT_DATA_REQUEST req;
    memset(&req, 0, sizeof req);
    ZORV_CLIPRDR_HEADER(req).msgType = CB_FORMAT_DATA_REQUEST;
    req.requestedFormatId = ZORV_CF_UNICODETEXT;
    return c->ClientFormatDataRequest(c, &req);
}

UINT zorv_cliprdr_server_format_data_response(CliprdrClientContext* c,
                                              const CLIPRDR_FORMAT_DATA_RESPONSE* resp) {
    if (!c || !resp) return ERROR_INVALID_PARAMETER;
    zorv_rdp_session* s = clip_session(c);
    if (!s || !(ZORV_CLIPRDR_HEADER(*resp).msgFlags & CB_RESPONSE_OK) || !resp->requestedFormatData ||
        ZORV_CLIPRDR_HEADER(*resp).dataLen < 2)
        return CHANNEL_RC_OK;
    size_t size = 0;
    char* text =
        zorv_utf16le_to_utf8(resp->requestedFormatData, ZORV_CLIPRDR_HEADER(*resp).dataLen / 2, &size);
    if (!text) return CHANNEL_RC_OK;
    zorv_emit_clipboard(s, text);
    OPENSSL_cleanse(text, size); /* all of it: the text may go on past a NUL */
    free(text);
    return CHANNEL_RC_OK;
}

UINT zorv_cliprdr_server_format_data_request(CliprdrClientContext* c,
                                             const CLIPRDR_FORMAT_DATA_REQUEST* req) {
    if (!c || !req || !c->ClientFormatDataResponse) return ERROR_INVALID_PARAMETER;
    zorv_rdp_session* s = clip_session(c);
    CLIPRDR_FORMAT_DATA_RESPONSE resp;
    memset(&resp, 0, sizeof resp);
    ZORV_CLIPRDR_HEADER(resp).msgType = CB_FORMAT_DATA_RESPONSE;
    ZORV_CLIPRDR_HEADER(resp).msgFlags = CB_RESPONSE_FAIL;
    if (!s) return c->ClientFormatDataResponse(c, &resp);
    pthread_mutex_lock(&s->buf_lock);
    if (s->clip_out && s->clip_out_len > 0 && req->requestedFormatId == ZORV_CF_UNICODETEXT) {
        ZORV_CLIPRDR_HEADER(resp).msgFlags = CB_RESPONSE_OK;
        ZORV_CLIPRDR_HEADER(resp).dataLen = (UINT32)s->clip_out_len;
        resp.requestedFormatData = s->clip_out;
    }
    UINT rc = c->ClientFormatDataResponse(c, &resp);
    pthread_mutex_unlock(&s->buf_lock);
    return rc;
}

void zorv_rdp_session_send_clipboard(zorv_rdp_session* s, const char* utf8) {
    if (!s || !utf8) return;
    pthread_mutex_lock(&s->ctx_lock);
    CliprdrClientContext* c = s->cliprdr;
    if (!c) {
        pthread_mutex_unlock(&s->ctx_lock);
        return;
    }
    size_t len = 0;
    uint8_t* data = zorv_utf8_to_utf16le(utf8, &len);
    if (data) {
        pthread_mutex_lock(&s->buf_lock);
        uint8_t* old = s->clip_out;
        size_t old_len = s->clip_out_len;
        s->clip_out = data;
        s->clip_out_len = len;
        pthread_mutex_unlock(&s->buf_lock);
        if (old) OPENSSL_cleanse(old, old_len);
        free(old);
        if (c->ClientFormatList) send_format_list(c, true);
    }
    pthread_mutex_unlock(&s->ctx_lock);
}
