/* Text conversions of the engine: lenient UTF-8 in (typed text, offered clipboard text) and
 * UTF-16LE from the server's clipboard, always read within the given lengths. */
#include <stdlib.h>
#include <string.h>

#include "zorv_rdp_internal.h"

uint32_t zorv_utf8_next(const unsigned char* text, size_t len, size_t* pos) {
    size_t i = *pos;
    unsigned char b = text[i];
    size_t extra;
    uint32_t cp;
    if (b < 0x80) {
        *pos = i + 1;
        return b;
    }
    if ((b & 0xE0) == 0xC0) {
        extra = 1;
        cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        extra = 2;
        cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        extra = 3;
        cp = b & 0x07;
    } else {
        *pos = i + 1;
        return 0xFFFD;
    }
    if (len - i - 1 < extra) {
        *pos = i + 1;
        return 0xFFFD;
    }
    for (size_t k = 1; k <= extra; k++) cp = (cp << 6) | (text[i + k] & 0x3F);
    *pos = i + 1 + extra;
    return cp;
}

static size_t put_utf16(uint8_t* out, uint32_t cp) {
    if (cp > 0xFFFF) {
        uint32_t v = cp - 0x10000;
        uint16_t hi = (uint16_t)(0xD800 + ((v >> 10) & 0x3FF));
        uint16_t lo = (uint16_t)(0xDC00 + (v & 0x3FF));
        out[0] = (uint8_t)(hi & 0xFF);
        out[1] = (uint8_t)(hi >> 8);
        out[2] = (uint8_t)(lo & 0xFF);
        out[3] = (uint8_t)(lo >> 8);
        return 4;
    }
    out[0] = (uint8_t)(cp & 0xFF);
    out[1] = (uint8_t)(cp >> 8);
    return 2;
}

uint8_t* zorv_utf8_to_utf16le(const char* text, size_t* out_len) {
    size_t len = strlen(text);
    /* Every byte yields at most 4 output bytes (a lone byte giving U+FFFD), plus the terminator. */
    uint8_t* out = malloc(4 * len + 6);
    if (!out) return NULL;
    size_t pos = 0, n = 0;
    while (pos < len) n += put_utf16(out + n, zorv_utf8_next((const unsigned char*)text, len, &pos));
    out[n] = 0;
    out[n + 1] = 0;
    *out_len = n + 2;
    return out;
}

static size_t put_utf8(char* out, uint32_t cp) {
    if (cp < 0x80) {
        out[0] = (char)cp;
        return 1;
    }
    if (cp < 0x800) {
        out[0] = (char)(0xC0 | (cp >> 6));
        out[1] = (char)(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = (char)(0xE0 | (cp >> 12));
        out[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
        out[2] = (char)(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = (char)(0xF0 | (cp >> 18));
    out[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
    out[2] = (char)(0x80 | ((cp >> 6) & 0x3F));
    out[3] = (char)(0x80 | (cp & 0x3F));
    return 4;
}

static uint16_t unit_at(const uint8_t* data, size_t i) {
    return (uint16_t)(data[2 * i] | (data[2 * i + 1] << 8));
}

char* zorv_utf16le_to_utf8(const uint8_t* data, size_t units, size_t* out_size) {
    while (units > 0 && unit_at(data, units - 1) == 0) units--;
    char* out = malloc(3 * units + 1);
    if (!out) return NULL;
    *out_size = 3 * units + 1;
    size_t n = 0;
    for (size_t i = 0; i < units; i++) {
        uint16_t u = unit_at(data, i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            uint16_t lo = unit_at(data, i + 1);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                /* A pair takes 4 bytes for 2 units: within the 3-per-unit budget. */
                n += put_utf8(out + n, 0x10000 + (((uint32_t)(u - 0xD800) << 10) | (uint32_t)(lo - 0xDC00)));
                i++;
                continue;
            }
        }
        n += put_utf8(out + n, u);
    }
    out[n] = 0;
    return out;
}
