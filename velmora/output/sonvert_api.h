/* The C interface of the audio transcoding engine, libsonvert.so. The
 * writer loads the library at run time and looks the seven entry points up
 * by name; the engine (plugins/sonvert) includes this header so the two
 * sides cannot disagree on a signature.
 *
 * Calls, in order: DLLCheckVer, DLLProcessArgs, DLLSetup, then any number
 * of DLLSendData (one whole input frame each) with DLLGetData until it
 * returns 0, and at the end DLLFlush, DLLGetData until 0, DLLShutdown.
 *
 * The entry points carry no handle, so the engine keeps one conversion per
 * calling thread: all calls of one conversion, DLLProcessArgs through
 * DLLShutdown, come from one thread. Conversions on other threads (files
 * processed side by side) are independent. */
#ifndef VELMORA_OUTPUT_SONVERT_API_H
#define VELMORA_OUTPUT_SONVERT_API_H

#ifdef __cplusplus
extern "C" {
#endif

/* The interface version DLLCheckVer is asked about. */
#define SONVERT_INTERFACE_VERSION 1
/* The buffer the caller hands to DLLGetData. */
#define SONVERT_OUTPUT_BUFFER_SIZE 10240

/* 0 when the engine speaks interface `version`. */
int DLLCheckVer(int version);

/* outputIsMpeg: 1 Layer II out, 0 AC-3 out; sampleRate and bitRate of the
 * output (Hz, bit/s); reserved is 0; frameBytes is the reference length of
 * an input frame (each frame still arrives with its own length). 0 when the
 * engine can produce that output. */
int DLLProcessArgs(int outputIsMpeg, int sampleRate, int bitRate, int reserved, int frameBytes);

/* Prepares the conversion set by DLLProcessArgs; 0 on success. */
int DLLSetup(void);

/* One whole MPEG-1 Layer II frame (32, 44.1 or 48 kHz), `length` bytes.
 * A frame that does not decode stands for its duration of silence, so the
 * output keeps its length. 0 when taken. */
int DLLSendData(const unsigned char* frame, int length);

/* Copies whole output frames (all of one kind: first byte 0xFF Layer II,
 * 0x0B AC-3) into `buffer` of `size` bytes; the number of bytes copied, 0
 * when no frame is ready. Output frame n starts at input sample n x the
 * frame's sample count (1152 or 1536), in output samples: the encoder's own
 * start-up delay is taken out. */
int DLLGetData(unsigned char* buffer, int size);

/* Ends the input: afterwards DLLGetData returns the rest, the last frame
 * padded with silence. 0 on success. */
int DLLFlush(void);

/* Frees the conversion of the calling thread. */
int DLLShutdown(void);

/* Types of the entry points, for the loader. */
typedef int (*SonvertCheckVerFn)(int);
typedef int (*SonvertProcessArgsFn)(int, int, int, int, int);
typedef int (*SonvertSetupFn)(void);
typedef int (*SonvertSendDataFn)(const unsigned char*, int);
typedef int (*SonvertGetDataFn)(unsigned char*, int);
typedef int (*SonvertFlushFn)(void);
typedef int (*SonvertShutdownFn)(void);

#ifdef __cplusplus
}
#endif

#endif
