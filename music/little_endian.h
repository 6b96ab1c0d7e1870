/* Little-endian numbers in byte buffers, as the XM format and the WAV header
 * store them. Plain C, shared by the loader and everything that writes files. */
#ifndef ORVALIS_MUSIC_LITTLE_ENDIAN_H
#define ORVALIS_MUSIC_LITTLE_ENDIAN_H

#include <stdint.h>

static inline uint32_t ReadLe16(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8; }

static inline uint32_t ReadLe32(const uint8_t* p) { return ReadLe16(p) | ReadLe16(p + 2) << 16; }

/* The low 16 bits of v. */
static inline void WriteLe16(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

static inline void WriteLe32(uint8_t* p, uint32_t v) {
    WriteLe16(p, v & 0xFFFF);
    WriteLe16(p + 2, v >> 16);
}

#endif
