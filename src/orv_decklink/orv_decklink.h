/* orv_decklink: scheduled SDI playout (and capture) on a DeckLink device
 * through a flat C interface.
 *
 * Output: v210 pictures (copied rows or black), ancillary packets, RP188
 * timecode, 48 kHz 32-bit audio with preroll, start, stop, stream time, and a
 * FrameCompletionFn report for every scheduled picture, on the driver's
 * thread. Calling order: open -> row bytes -> begin preroll -> schedule (and
 * schedule audio) the preroll frames -> end preroll -> start -> schedule,
 * schedule audio and stream time as playback goes on -> stop -> close. Stop
 * and start may be repeated. One caller thread at a time per handle.
 *
 * The environment variable ORV_DL_WARMUP_FRAMES (decimal) overrides the
 * number of frame durations waited after the output's mode changed.
 *
 * Records, conventions and the completion callback: orv-output/orv_output.h.
 */
#ifndef ORV_DECKLINK_H
#define ORV_DECKLINK_H

#include "orv-output/orv_output.h"

#if defined(ORV_DECKLINK_BUILDING)
#define ORV_DL_API ORV_OUTPUT_DLL_EXPORT
#else
#define ORV_DL_API ORV_OUTPUT_DLL_IMPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct orv_dl_output orv_dl_output; /* an open output (opaque) */
typedef struct orv_dl_input orv_dl_input;   /* an open input (opaque) */

/* The driver's API version text into buf: 1 when read, 0 when the driver is
 * missing. */
ORV_DL_API int32_t orv_dl_api_version(char* buf, int32_t size);

/* Fills up to max device records; returns the number of devices. */
ORV_DL_API int32_t orv_dl_enumerate(DlDeviceInfo* infos, int32_t max);

/* The device's output (output != 0) or input display modes; returns their
 * number (0 when the device or the interface is missing). */
ORV_DL_API int32_t orv_dl_modes(int32_t index, int32_t output, DlModeInfo* infos, int32_t max);

/* Opens device `index` for output in display mode `mode` with `flags`
 * (ORV_OUTPUT_FLAG_*) and `channels` audio channels (0 = none). Waits out the
 * warm-up when the device's mode changes. Null with a message on failure;
 * everything acquired is released again. */
ORV_DL_API orv_dl_output* orv_dl_output_open(int32_t index, uint32_t mode, int32_t flags, int32_t channels,
                                             FrameCompletionFn callback, void* user, char* err,
                                             int32_t err_size);

/* v210 bytes per row of the mode; 0 for null. */
ORV_DL_API int32_t orv_dl_output_row_bytes(orv_dl_output* out);

/* Schedules one picture (rows of `stride` bytes, or null for black) at frame
 * `index` with its token, ancillary packets and timecode (null: none). 0; -1
 * null handle; -2 the frame could not be built; -3 scheduling refused (no
 * completion is reported for the token). */
ORV_DL_API int32_t orv_dl_output_schedule(orv_dl_output* out, const void* rows, int32_t stride,
                                          uint64_t index, uint64_t token, const AncItem* items,
                                          uint32_t count, const TimecodeArg* timecode);

/* Shows one picture at once, outside the schedule. 0; -1; -2; -3 refused. */
ORV_DL_API int32_t orv_dl_output_display_sync(orv_dl_output* out, const void* rows, int32_t stride,
                                              const AncItem* items, uint32_t count,
                                              const TimecodeArg* timecode);

/* Schedules n interleaved sample frames at `stream_time` (48 kHz samples).
 * Sample frames taken; -1 null handle or audio off; -2 refused. */
ORV_DL_API int64_t orv_dl_output_schedule_audio(orv_dl_output* out, const int32_t* samples, uint32_t n,
                                                int64_t stream_time);

/* Audio preroll: 0; -1 null handle, audio off or refused. */
ORV_DL_API int32_t orv_dl_output_begin_preroll(orv_dl_output* out);
ORV_DL_API int32_t orv_dl_output_end_preroll(orv_dl_output* out);

/* Starts scheduled playback at frame `start`: 0; -1 null; -2 refused. */
ORV_DL_API int32_t orv_dl_output_start(orv_dl_output* out, uint64_t start);

/* Stops scheduled playback at once and flushes buffered audio: 0; -1 null;
 * -2 refused. */
ORV_DL_API int32_t orv_dl_output_stop(orv_dl_output* out);

/* Stream time in frames (fraction included): 0; -1 null; -2 query failed. */
ORV_DL_API int32_t orv_dl_output_stream_time(orv_dl_output* out, double* position);

/* Buffered video frames and audio sample frames: 0; -1 null. */
ORV_DL_API int32_t orv_dl_output_buffered(orv_dl_output* out, uint32_t* frames, uint32_t* samples);

/* Stops playback if it runs and releases the device. After it returns no
 * completion is reported for the handle. */
ORV_DL_API void orv_dl_output_close(orv_dl_output* out);

/* Opens device `index` for capture in `mode` with v210 pictures; flags != 0
 * follows format changes; channels > 0 captures 48 kHz 32-bit audio. Either
 * callback may be null. Null with a message on failure. */
ORV_DL_API orv_dl_input* orv_dl_input_open(int32_t index, uint32_t mode, int32_t flags, int32_t channels,
                                           DlInputFrameFn on_frame, DlFormatChangeFn on_format_change,
                                           void* user, char* err, int32_t err_size);

/* Stops and frees the input. Must not be called from a callback. */
ORV_DL_API void orv_dl_input_close(orv_dl_input* in);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ORV_DECKLINK_H */
