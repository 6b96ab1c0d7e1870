/* The numbers of the Extended Module (XM) format: where the fields of each
 * header lie, what the flag and type bits mean, and the pattern cell's notes,
 * packing, effects and volume column. Plain C, shared by the engine, its tests
 * and the programs that write modules. All multi-byte numbers in the file are
 * little-endian. */
#ifndef ORVALIS_MUSIC_XM_FORMAT_H
#define ORVALIS_MUSIC_XM_FORMAT_H

/* ---- Module header ---------------------------------------------------------- */

/* The identification text a tracker writes (17 bytes, no terminator in the
 * file); the engine does not check it. */
#define XM_ID_TEXT "Extended Module: "

enum {
    XM_ID_TEXT_BYTES = 17,
    XM_MODULE_NAME_OFFSET = 17,       /* 20 bytes */
    XM_MODULE_NAME_BYTES = 20,
    XM_MARKER_OFFSET = 37,            /* 1 byte, XM_MARKER */
    XM_TRACKER_NAME_OFFSET = 38,      /* 20 bytes */
    XM_TRACKER_NAME_BYTES = 20,
    XM_VERSION_OFFSET = 58,           /* 2 bytes, XM_VERSION */
    XM_HEADER_SIZE_OFFSET = 60,       /* 4 bytes; the first pattern begins at 60 + header size */
    XM_SONG_LENGTH_OFFSET = 64,       /* 2 bytes: order entries played */
    XM_RESTART_POSITION_OFFSET = 66,  /* 2 bytes */
    XM_CHANNELS_OFFSET = 68,          /* 2 bytes */
    XM_PATTERNS_OFFSET = 70,          /* 2 bytes: pattern blocks that follow */
    XM_INSTRUMENTS_OFFSET = 72,       /* 2 bytes: instrument blocks that follow */
    XM_FLAGS_OFFSET = 74,             /* 2 bytes, XM_FLAG_* */
    XM_TEMPO_OFFSET = 76,             /* 2 bytes: default speed, ticks per row */
    XM_BPM_OFFSET = 78,               /* 2 bytes */
    XM_ORDERS_OFFSET = 80,            /* XM_ORDERS bytes: pattern number per order index */
    XM_ORDERS = 256,
    XM_MODULE_HEADER_BYTES = 336,     /* offsets 0 to 335: every field and the whole order table */
    XM_STANDARD_HEADER_SIZE = 276,    /* the header size field: 20 bytes of fields and 256 orders */
    XM_MARKER = 0x1A,
    XM_VERSION = 0x0104
};

/* Module header flags. */
enum {
    XM_FLAG_LINEAR_TABLE = 1  /* set: linear frequency table; clear: Amiga periods */
};

/* ---- Pattern block ------------------------------------------------------------ */

enum {
    XM_PATTERN_HEADER_BYTES = 9,      /* header length 4, packing type 1, rows 2, packed size 2 */
    XM_PATTERN_ROWS_OFFSET = 5,
    XM_PATTERN_PACKED_SIZE_OFFSET = 7,
    XM_STANDARD_PATTERN_ROWS = 64
};

/* A packed cell's first byte: with XM_PACKED set, the other bits say which of
 * the five fields follow, in this order; without it, the byte is the note and
 * the other four fields follow. */
enum {
    XM_PACKED = 0x80,
    XM_PACKED_NOTE = 0x01,
    XM_PACKED_INSTRUMENT = 0x02,
    XM_PACKED_VOLUME = 0x04,
    XM_PACKED_EFFECT = 0x08,
    XM_PACKED_PARAMETER = 0x10,
    XM_PACKED_ALL = 0x1F
};

/* Notes: 1 is C-0, 96 is B-7; 97 releases the key (and so does any value above). */
enum {
    XM_NOTE_NONE = 0,
    XM_NOTE_FIRST = 1,
    XM_NOTE_LAST = 96,
    XM_NOTES = 96,
    XM_NOTE_KEY_OFF = 97
};

/* Instrument numbers in a cell: 0 none, else 1-based, at most XM_MAX_INSTRUMENTS. */
enum {
    XM_INSTRUMENT_NONE = 0,
    XM_MAX_INSTRUMENTS = 128
};

/* ---- Instrument block ------------------------------------------------------------ */

enum {
    XM_INSTRUMENT_HEADER_SIZE_OFFSET = 0,  /* 4 bytes: the sample headers begin this far from the block's start */
    XM_INSTRUMENT_NAME_OFFSET = 4,         /* 22 bytes */
    XM_INSTRUMENT_NAME_BYTES = 22,
    XM_INSTRUMENT_TYPE_OFFSET = 26,
    XM_INSTRUMENT_SAMPLES_OFFSET = 27,     /* 2 bytes */
    XM_SAMPLE_HEADER_SIZE_OFFSET = 29,     /* 4 bytes: bytes per sample header */
    XM_INSTRUMENT_HEAD_BYTES = 33,         /* the part every instrument has */
    XM_SAMPLE_MAP_OFFSET = 33,             /* XM_NOTES bytes: sample number per note */
    XM_VOLUME_ENVELOPE_OFFSET = 129,       /* XM_ENVELOPE_POINTS x (tick, value), 2 bytes each */
    XM_PANNING_ENVELOPE_OFFSET = 177,
    XM_VOLUME_POINTS_OFFSET = 225,
    XM_PANNING_POINTS_OFFSET = 226,
    XM_VOLUME_SUSTAIN_OFFSET = 227,
    XM_VOLUME_LOOP_START_OFFSET = 228,
    XM_VOLUME_LOOP_END_OFFSET = 229,
    XM_PANNING_SUSTAIN_OFFSET = 230,
    XM_PANNING_LOOP_START_OFFSET = 231,
    XM_PANNING_LOOP_END_OFFSET = 232,
    XM_VOLUME_TYPE_OFFSET = 233,           /* XM_ENVELOPE_* bits */
    XM_PANNING_TYPE_OFFSET = 234,
    XM_VIBRATO_TYPE_OFFSET = 235,          /* XM_AUTO_VIBRATO_* */
    XM_VIBRATO_SWEEP_OFFSET = 236,
    XM_VIBRATO_DEPTH_OFFSET = 237,
    XM_VIBRATO_RATE_OFFSET = 238,
    XM_FADEOUT_OFFSET = 239,               /* 2 bytes */
    XM_INSTRUMENT_FIELD_BYTES = 241,       /* the fields used: offsets 0 to 240 */
    XM_STANDARD_INSTRUMENT_HEADER_SIZE = 263,  /* with samples: the fields and 22 reserved bytes */
    XM_EMPTY_INSTRUMENT_HEADER_SIZE = 29,      /* without samples: up to the sample count */
    XM_INSTRUMENT_SAMPLES = 16,            /* samples an instrument can hold */
    XM_ENVELOPE_POINTS = 12
};

/* Envelope type bits (volume type, panning type). */
enum {
    XM_ENVELOPE_ON = 1,
    XM_ENVELOPE_SUSTAIN = 2,
    XM_ENVELOPE_LOOP = 4
};

/* Auto-vibrato waveforms (vibrato type); values above 3 play as XM_AUTO_VIBRATO_RAMP_UP. */
enum {
    XM_AUTO_VIBRATO_SINE = 0,
    XM_AUTO_VIBRATO_SQUARE = 1,
    XM_AUTO_VIBRATO_RAMP_DOWN = 2,
    XM_AUTO_VIBRATO_RAMP_UP = 3
};

/* ---- Sample header ------------------------------------------------------------ */

enum {
    XM_SAMPLE_LENGTH_OFFSET = 0,       /* 4 bytes, in bytes of data */
    XM_SAMPLE_LOOP_START_OFFSET = 4,   /* 4 bytes, in bytes */
    XM_SAMPLE_LOOP_LENGTH_OFFSET = 8,  /* 4 bytes, in bytes */
    XM_SAMPLE_VOLUME_OFFSET = 12,
    XM_SAMPLE_FINETUNE_OFFSET = 13,    /* signed */
    XM_SAMPLE_TYPE_OFFSET = 14,        /* XM_SAMPLE_LOOP_MASK, XM_SAMPLE_16BIT */
    XM_SAMPLE_PANNING_OFFSET = 15,
    XM_SAMPLE_RELATIVE_NOTE_OFFSET = 16,  /* signed */
    XM_SAMPLE_PACKING_OFFSET = 17,     /* XM_SAMPLE_PACKING_DELTA4 or 0 */
    XM_SAMPLE_NAME_OFFSET = 18,        /* 22 bytes */
    XM_SAMPLE_FIELD_BYTES = 18,        /* the fields used */
    XM_STANDARD_SAMPLE_HEADER_SIZE = 40
};

/* Sample type bits and packing. */
enum {
    XM_SAMPLE_LOOP_MASK = 3,  /* the loop type, XM_LOOP_* */
    XM_SAMPLE_16BIT = 0x10,   /* 16-bit deltas; without it, 8-bit deltas */
    XM_SAMPLE_PACKING_DELTA4 = 0xAD,  /* a table of deltas, then two 4-bit indices into it per byte, low nibble first */
    XM_SAMPLE_DELTA4_TABLE_BYTES = 16 /* the table: 16 signed byte deltas */
};

enum {
    XM_LOOP_NONE = 0,
    XM_LOOP_FORWARD = 1,
    XM_LOOP_PING_PONG = 2
};

/* ---- Effects ------------------------------------------------------------------ */

/* Effect numbers: 0..15 are the effects 0..F, 16 is G and so on up to 35 for
 * Z. The letters without a name here (I, J, M, N, O, Q, S, U, V, W, Y, Z) do
 * nothing. */
enum {
    XM_EFFECT_ARPEGGIO = 0,                     /* 0xy */
    XM_EFFECT_PORTA_UP = 1,                     /* 1xx */
    XM_EFFECT_PORTA_DOWN = 2,                   /* 2xx */
    XM_EFFECT_TONE_PORTA = 3,                   /* 3xx */
    XM_EFFECT_VIBRATO = 4,                      /* 4xy */
    XM_EFFECT_TONE_PORTA_VOLUME_SLIDE = 5,      /* 5xy */
    XM_EFFECT_VIBRATO_VOLUME_SLIDE = 6,         /* 6xy */
    XM_EFFECT_TREMOLO = 7,                      /* 7xy */
    XM_EFFECT_SET_PANNING = 8,                  /* 8xx */
    XM_EFFECT_SAMPLE_OFFSET = 9,                /* 9xx */
    XM_EFFECT_VOLUME_SLIDE = 10,                /* Axy */
    XM_EFFECT_POSITION_JUMP = 11,               /* Bxx */
    XM_EFFECT_SET_VOLUME = 12,                  /* Cxx */
    XM_EFFECT_PATTERN_BREAK = 13,               /* Dxy */
    XM_EFFECT_EXTENDED = 14,                    /* Exy, XM_EXTENDED_* */
    XM_EFFECT_SET_SPEED = 15,                   /* Fxx: speed below 32, BPM from 32 */
    XM_EFFECT_SET_GLOBAL_VOLUME = 16,           /* Gxx */
    XM_EFFECT_GLOBAL_VOLUME_SLIDE = 17,         /* Hxy */
    XM_EFFECT_KEY_OFF = 20,                     /* Kxx */
    XM_EFFECT_SET_ENVELOPE_POSITION = 21,       /* Lxx */
    XM_EFFECT_PANNING_SLIDE = 25,               /* Pxy */
    XM_EFFECT_MULTI_RETRIG = 27,                /* Rxy */
    XM_EFFECT_TREMOR = 29,                      /* Txy */
    XM_EFFECT_EXTRA_FINE_PORTA = 33,            /* X1y, X2y: XM_EXTRA_FINE_PORTA_* */
    XM_EFFECTS = 36                             /* numbers 0..35 */
};

/* Extended effects Exy: the sub-effect in x, its value in y. E0y, E3y and EFy
 * do nothing here. */
enum {
    XM_EXTENDED_FINE_PORTA_UP = 1,       /* E1y */
    XM_EXTENDED_FINE_PORTA_DOWN = 2,     /* E2y */
    XM_EXTENDED_GLISSANDO = 3,           /* E3y */
    XM_EXTENDED_VIBRATO_CONTROL = 4,     /* E4y, XM_WAVE_* */
    XM_EXTENDED_SET_FINETUNE = 5,        /* E5y */
    XM_EXTENDED_PATTERN_LOOP = 6,        /* E6y */
    XM_EXTENDED_TREMOLO_CONTROL = 7,     /* E7y, XM_WAVE_* */
    XM_EXTENDED_SET_PANNING = 8,         /* E8y */
    XM_EXTENDED_RETRIG = 9,              /* E9y */
    XM_EXTENDED_FINE_VOLUME_UP = 10,     /* EAy */
    XM_EXTENDED_FINE_VOLUME_DOWN = 11,   /* EBy */
    XM_EXTENDED_NOTE_CUT = 12,           /* ECy */
    XM_EXTENDED_NOTE_DELAY = 13,         /* EDy */
    XM_EXTENDED_PATTERN_DELAY = 14       /* EEy */
};

/* Extra fine portamento Xxy: the direction in x. */
enum {
    XM_EXTRA_FINE_PORTA_UP = 1,    /* X1y */
    XM_EXTRA_FINE_PORTA_DOWN = 2   /* X2y */
};

/* Vibrato and tremolo waveform control (E4y, E7y): the waveform in bits 0
 * and 1, and XM_WAVE_CONTINUE to keep the position when an instrument is
 * given. */
enum {
    XM_WAVE_SINE = 0,
    XM_WAVE_RAMP_DOWN = 1,
    XM_WAVE_SQUARE = 2,          /* 3 is a square as well */
    XM_WAVE_MASK = 3,
    XM_WAVE_CONTINUE = 4
};

/* ---- Volume column ------------------------------------------------------------ */

/* The volume column byte: 0x10..0x50 set the volume to the byte minus 0x10;
 * from 0x60 on, the high nibble is the command (the values below) and the
 * low nibble its value. */
enum {
    XM_VOLUME_SET = 0x10,                  /* 0x10..0x50: volume 0..64 */
    XM_VOLUME_SET_LAST = 0x50,
    XM_VOLUME_SLIDE_DOWN = 0x60,           /* every tick */
    XM_VOLUME_SLIDE_UP = 0x70,             /* every tick */
    XM_VOLUME_FINE_SLIDE_DOWN = 0x80,      /* the row's first tick */
    XM_VOLUME_FINE_SLIDE_UP = 0x90,        /* the row's first tick */
    XM_VOLUME_VIBRATO_SPEED = 0xA0,
    XM_VOLUME_VIBRATO = 0xB0,              /* sets the depth and applies the vibrato */
    XM_VOLUME_SET_PANNING = 0xC0,          /* panning 16 x value */
    XM_VOLUME_PANNING_SLIDE_LEFT = 0xD0,
    XM_VOLUME_PANNING_SLIDE_RIGHT = 0xE0,
    XM_VOLUME_TONE_PORTA = 0xF0,
    XM_VOLUME_COMMAND_MASK = 0xF0
};

#endif
