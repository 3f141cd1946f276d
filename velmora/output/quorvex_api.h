/* The C interface of the group decoder engine, libquorvex.so. A
 * multiplexer making a cut exact to the picture loads it at run time, hands
 * it one group of pictures and re-encodes what it writes. The engine
 * (plugins/quorvex) includes this header so the two sides cannot disagree
 * on a signature or on the node record.
 *
 * Calls, in order: DLLCheckVer, DLLSetup, DLLDecodeData (once or more),
 * DLLShutdown. One decoder per calling thread; all calls of one use come
 * from one thread. */
#ifndef VELMORA_OUTPUT_QUORVEX_API_H
#define VELMORA_OUTPUT_QUORVEX_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The interface version DLLCheckVer is asked about. */
#define QUORVEX_INTERFACE_VERSION 1

/* Which end of a cut a group stands at. */
#define QUORVEX_CUT_START 0
#define QUORVEX_CUT_END 1

/* One coded picture of the group, as the caller fills it for the call: a
 * plain view of its own queue, not that queue's node type. The engine only
 * reads it and keeps nothing of it after DLLDecodeData returns. */
struct QuorvexNode {
    uint32_t type;          /* 1 video (the only kind handed over) */
    uint32_t size;          /* bytes at data */
    uint32_t alloc;         /* bytes allocated at data (>= size) */
    uint32_t pts;           /* display time, 90 kHz ticks */
    uint32_t kind;
    uint32_t mark;
    uint32_t src_offset_lo; /* where the picture began in the source */
    uint32_t src_offset_hi;
    const uint8_t* data;    /* the picture's elementary-stream bytes */
    const struct QuorvexNode* next; /* the next picture in decode order, or NULL */
};

/* 0 when the engine speaks interface `version`. */
int DLLCheckVer(int version);

/* The picture size of the group's sequence header (vertical_size_value,
 * horizontal_size_value, in that order); 0 on success. */
int DLLSetup(int height, int width);

/* Decodes the group that starts at `first` (an I-picture carrying the
 * sequence header, then the pictures up to and including the next
 * I-picture and the B-pictures that follow it, in decode order) and writes
 * to the new file `y4mPath` (never an existing one) a YUV4MPEG stream of
 * the group's pictures in display order, with the source's size, frame
 * rate, field order and aspect:
 *   which QUORVEX_CUT_START: the pictures before the cut at field entry
 *     `frameIndex`;
 *   which QUORVEX_CUT_END: the pictures after the cut's last field entry
 *     `frameIndex`.
 * Field entries count two per picture, three for one that repeats its
 * first field (common/field_frames.h gives the rounding). Returns the
 * number of pictures written (0: none, and no file is made), negative on
 * failure. */
int DLLDecodeData(const char* y4mPath, const struct QuorvexNode* first, int which, int frameIndex);

/* Frees the decoder of the calling thread. */
int DLLShutdown(void);

/* Types of the entry points, for the loader. */
typedef int (*QuorvexCheckVerFn)(int);
typedef int (*QuorvexSetupFn)(int, int);
typedef int (*QuorvexDecodeDataFn)(const char*, const struct QuorvexNode*, int, int);
typedef int (*QuorvexShutdownFn)(void);

#ifdef __cplusplus
}
#endif

#endif
