/* orv_aja: SDI playout on an AJA card through a flat C interface.
 *
 * One output per handle: channel 1 with frame store 1 routed to SDI output 1
 * (and HDMI output 1 where the card has one), 10-bit YCbCr (v210) frame
 * buffers, a ring of 12 frames played out by the card with ancillary data,
 * RP188 timecode and embedded 48 kHz audio. Each open output has its own
 * completion thread that turns the card's frame counters into
 * FrameCompletionFn reports.
 *
 * Calling order: device count -> device info and formats -> open (sets the
 * card up, plays the warm-up and leaves the output ready but not running) ->
 * row bytes -> per picture: stage, then audio when audio is on (the audio call
 * transfers the staged picture; without audio the stage call does) -> start
 * after the preroll pictures -> further pictures, stream time -> stop ->
 * close. Start may follow a stop again. One caller thread at a time per handle.
 *
 * The environment variable ORV_AJA_WARMUP_FRAMES (decimal) overrides the
 * number of black warm-up frames played by open.
 *
 * Records, conventions and the completion callback: orv-output/orv_output.h.
 */
#ifndef ORV_AJA_H
#define ORV_AJA_H

#include "orv-output/orv_output.h"

#if defined(ORV_AJA_BUILDING)
#define ORV_AJA_API ORV_OUTPUT_DLL_EXPORT
#else
#define ORV_AJA_API ORV_OUTPUT_DLL_IMPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* An open output (opaque). */
typedef struct AjaOutput AjaOutput;

/* The driver interface's version text into buf (truncated, NUL-terminated);
 * returns its full length. Never empty. */
ORV_AJA_API int32_t orv_aja_sdk_version(char* buf, int32_t size);

/* Number of cards (0 when the driver is missing). */
ORV_AJA_API int32_t orv_aja_device_count(void);

/* Describes the card at `index`: 0, or -1 for a null record, a negative
 * index, no card there, or a card that is not open. */
ORV_AJA_API int32_t orv_aja_device_info(int32_t index, AjaDeviceInfo* info);

/* The card's video formats in ascending id order; returns their number, or
 * -1 when the card cannot be opened. */
ORV_AJA_API int32_t orv_aja_formats(int32_t index, AjaFormatInfo* infos, int32_t max);

/* Opens card `index` for output in `format` with `flags` (ORV_OUTPUT_FLAG_*)
 * and 0, 2, 8 or 16 audio channels. Takes one or two seconds (the warm-up).
 * Returns null with a message in err on failure; the card's claim is then
 * released. */
ORV_AJA_API AjaOutput* orv_aja_output_open(int32_t index, uint32_t format, uint32_t flags, uint32_t channels,
                                           FrameCompletionFn callback, void* user, char* err,
                                           int32_t err_size);

/* Bytes per row of the frame buffer; 0 for null. */
ORV_AJA_API int32_t orv_aja_output_row_bytes(AjaOutput* out);

/* Stages one picture (rows of `stride` bytes, or null for an all-zero frame)
 * with its token, ancillary packets and timecode (null: none). 0; -1 null
 * handle; -2 ancillary data could not be encoded (nothing staged); -3 transfer
 * failed (audio off). */
ORV_AJA_API int32_t orv_aja_output_stage(AjaOutput* out, const void* rows, int32_t stride, uint64_t token,
                                         const AncItem* items, uint32_t count, const TimecodeArg* timecode);

/* Hands over the staged picture's audio (n interleaved sample frames of the
 * open channel count) and transfers both. n; -1 null handle or audio off; -2
 * nothing staged; -3 more than the audio buffer holds; -4 transfer failed. */
ORV_AJA_API int64_t orv_aja_output_audio(AjaOutput* out, const int32_t* samples, uint32_t n);

/* Starts playout. 0; -1 null; -2 could not be initialised; -3 did not start. */
ORV_AJA_API int32_t orv_aja_output_start(AjaOutput* out);

/* Stops playout, keeps the last picture on air, and reports every queued
 * token as Flushed on the calling thread. */
ORV_AJA_API void orv_aja_output_stop(AjaOutput* out);

/* Position in frames (fraction included) while running: 0; -1 null handle or
 * not running. */
ORV_AJA_API int32_t orv_aja_output_stream_time(AjaOutput* out, double* position);

/* Pictures queued on the card and their audio samples. */
ORV_AJA_API void orv_aja_output_buffered(AjaOutput* out, uint32_t* frames, uint32_t* samples);

/* Stops, ends the completion thread and releases the card. Must not be
 * called from the completion callback. */
ORV_AJA_API void orv_aja_output_close(AjaOutput* out);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ORV_AJA_H */
