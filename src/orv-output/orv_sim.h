/* Controls of the simulated SDI cards (test builds only).
 *
 * The test builds of orv_aja and orv_decklink have the same file names,
 * sonames and functions as the shipped ones, but drive a simulated card
 * instead of a real one, and additionally export the functions below. They
 * drive no real card. A program built against the shipped libraries runs on
 * the simulated ones when the loader finds them first (for instance with
 * LD_LIBRARY_PATH pointing at the folder of the test builds); it can then
 * reach these controls through the loader (dlsym) or configure them through
 * the environment variables listed here, read when the library is loaded:
 *
 *   ORV_SIM_CLOCK        "manual" (the clock moves only by *_sim_step) or
 *                        "realtime[:SPEED]" (default "realtime:1"): one frame
 *                        per frame duration / SPEED of wall-clock time.
 *   ORV_SIM_RECORD_DIR   folder to which the recording is also appended as
 *                        pictures go on air (video.v210, audio.s32 and
 *                        frames.jsonl, as *_sim_write_recording writes them;
 *                        the picture bytes are then not kept in memory).
 *   ORV_SIM_VIDEO_MEMORY_MB  picture bytes kept in memory at most (default
 *                        512); later pictures keep only their hash (video
 *                        null) and are left out of *_sim_write_recording.
 *   ORV_SIM_FAIL         comma-separated failures "OP@N" or "OP@N+K": the
 *                        operation named OP (see ORV_SIM_OP_*) succeeds N
 *                        times and then fails K times (always when +K is
 *                        left out), for instance "transfer@100".
 *
 * Simulated AJA devices: index 0 "Simulated SDI card 1" (two SDI outputs, one
 * HDMI output, 16 audio channels) and index 1 "Simulated SDI card 2" (one SDI
 * output, 8 audio channels, no ANC inserter). Simulated DeckLink devices:
 * index 0 "Simulated SDI output 1" (playback and capture) and index 1
 * "Simulated SDI output 2" (playback only); *_sim_set_device_count adds up to
 * 40 DeckLink devices like the second. Both offer the common SD, HD, 2K and
 * UHD formats.
 *
 * The recording holds every picture that the card put on air after start,
 * in order, with its token, timecode, ancillary packets and the audio that
 * went with it. Pointers returned by the getters stay valid until the next
 * reset or until the next picture is recorded.
 *
 * Threads: every control may be called from any thread; *_sim_step must not
 * be called from a completion callback.
 */
#ifndef ORV_SIM_H
#define ORV_SIM_H

#include "orv-output/orv_output.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(ORV_AJA_BUILDING) || defined(ORV_DECKLINK_BUILDING)
#define ORV_SIM_API ORV_OUTPUT_DLL_EXPORT
#else
#define ORV_SIM_API ORV_OUTPUT_DLL_IMPORT
#endif

/* Operations that can be made to fail (ORV_SIM_FAIL names in quotes). */
enum {
    /* orv_aja */
    ORV_SIM_OP_AJA_OPEN = 1,         /* "open": the card cannot be opened */
    ORV_SIM_OP_AJA_CLAIM = 2,        /* "claim": another application holds the card */
    ORV_SIM_OP_AJA_SET_FORMAT = 3,   /* "set_format" */
    ORV_SIM_OP_AJA_FRAME_FORMAT = 4, /* "frame_format" */
    ORV_SIM_OP_AJA_DMA = 5,          /* "dma" */
    ORV_SIM_OP_AJA_ROUTE = 6,        /* "route" */
    ORV_SIM_OP_AJA_INIT = 7,         /* "init": preparing the frame ring */
    ORV_SIM_OP_AJA_START = 8,        /* "start" */
    ORV_SIM_OP_AJA_TRANSFER = 9,     /* "transfer" */
    ORV_SIM_OP_AJA_ENCODE = 10,      /* "encode": ancillary encoding */
    /* orv_decklink */
    ORV_SIM_OP_DL_ENABLE_VIDEO = 20, /* "enable_video": the device is busy */
    ORV_SIM_OP_DL_ENABLE_AUDIO = 21, /* "enable_audio" */
    ORV_SIM_OP_DL_CREATE_FRAME = 22, /* "create_frame" */
    ORV_SIM_OP_DL_SCHEDULE = 23,     /* "schedule" */
    ORV_SIM_OP_DL_AUDIO = 24,        /* "audio" */
    ORV_SIM_OP_DL_START = 25,        /* "start" */
    ORV_SIM_OP_DL_STOP = 26,         /* "stop" */
    ORV_SIM_OP_DL_STREAM_TIME = 27,  /* "stream_time" */
    ORV_SIM_OP_DL_PREROLL = 28,      /* "preroll" */
    ORV_SIM_OP_DL_DISPLAY = 29,      /* "display" */
    ORV_SIM_OP_DL_START_STREAMS = 30 /* "start_streams" (input) */
};

/* One timecode slot as the card carried it. */
typedef struct OrvSimTimecode {
    uint32_t present;
    uint8_t hours;
    uint8_t minutes;
    uint8_t seconds;
    uint8_t frames; /* as carried: a frame pair number above 30 frames per second */
    uint32_t drop_frame;
    uint32_t field_mark;
    uint32_t low_word; /* AJA: the RP188 words as transferred; DeckLink: 0 */
    uint32_t high_word;
} OrvSimTimecode;

/* Timecode slots of OrvSimFrame.timecode. AJA: SDI 1 VITC, VITC 2 and LTC
 * (indices 1, 19, 5); DeckLink: VITC1, VITC2 and LTC. */
enum { ORV_SIM_TC_VITC1 = 0, ORV_SIM_TC_VITC2 = 1, ORV_SIM_TC_LTC = 2, ORV_SIM_TC_SLOTS = 3 };

/* One recorded picture. */
typedef struct OrvSimFrame {
    uint64_t on_air;      /* output frame (vertical interrupt) at which it went on air */
    uint64_t token;       /* the caller's token (DeckLink: also the scheduled frame index) */
    uint64_t frame_index; /* DeckLink: scheduled display frame; AJA: same as token */
    const uint8_t* video; /* the frame buffer, row_bytes x height; null when not kept */
    uint64_t video_hash;  /* FNV-1a 64 of the frame buffer */
    int32_t row_bytes;
    int32_t width;
    int32_t height;
    uint32_t anc_count;
    const AncItem* anc; /* lines as placed on the card */
    OrvSimTimecode timecode[ORV_SIM_TC_SLOTS];
    char timecode_text[16]; /* "hh:mm:ss:ff" (';' when drop-frame), frame pairs resolved; empty: none */
    uint64_t audio_first;   /* first sample frame of the audio that went with it */
    uint32_t audio_frames;  /* sample frames (AJA: handed over with the picture) */
    uint32_t channels;      /* audio channels as carried (AJA: the 8 or 16 of its audio buffer) */
} OrvSimFrame;

/* State of one simulated device, for checking what an open left behind. */
typedef struct OrvSimDeviceState {
    uint32_t claimed;       /* AJA: held by this process */
    uint32_t task_mode;     /* AJA */
    uint32_t opened;        /* outputs/inputs currently open through the library */
    uint32_t video_enabled; /* DeckLink: output or input enabled; AJA: channel 1 enabled */
    uint32_t audio_enabled;
    uint32_t callback_set;
    uint32_t playing;
    uint32_t current_format; /* AJA format id / DeckLink mode code on air, 0 = none */
    uint64_t warmup_frames;  /* AJA: warm-up frames transferred since the card was last claimed; DeckLink:
                                black frames shown */
    uint64_t warmup_audio;   /* AJA: sample frames of silence handed over with them */
    uint64_t started_after;  /* AJA: warm-up frames transferred when the ring was last started */
    uint32_t field2_line; /* AJA: first line of field 2 last told to the ancillary encoder (0: progressive) */
    uint64_t waited_us;   /* DeckLink: microseconds the last open waited for the mode change */
} OrvSimDeviceState;

/* A frame arriving at a simulated DeckLink input. */
typedef struct OrvSimInputFrame {
    uint32_t has_video;
    uint32_t no_signal;
    const uint8_t* video; /* row_bytes x height of the input mode, may be null */
    uint32_t has_timecode;
    TimecodeArg timecode;
    const AncItem* anc;
    uint32_t anc_count;
    uint32_t unreadable_anc; /* packets appended that cannot be read in the 8-bit format */
    const int32_t* audio;    /* null: no audio packet */
    uint32_t audio_frames;
} OrvSimInputFrame;

/* ---- orv_aja test build ---- */
ORV_SIM_API void orv_aja_sim_reset(void); /* defaults, no failures, empty recording */
ORV_SIM_API void orv_aja_sim_set_clock(int32_t realtime, double speed);
ORV_SIM_API void orv_aja_sim_step(uint32_t frames); /* returns once the outputs have handled them */
ORV_SIM_API void orv_aja_sim_fail(uint32_t op, uint32_t after, uint32_t times); /* times 0: always */
ORV_SIM_API void orv_aja_sim_set_device_count(int32_t count);
ORV_SIM_API void orv_aja_sim_set_device_name(int32_t index, const char* name);
ORV_SIM_API void orv_aja_sim_set_current_format(int32_t index, uint32_t format);
ORV_SIM_API int32_t orv_aja_sim_device_state(int32_t index, OrvSimDeviceState* state);
ORV_SIM_API int32_t orv_aja_sim_frame_count(void);
ORV_SIM_API int32_t orv_aja_sim_frame(int32_t i, OrvSimFrame* frame);
/* Every sample frame that went on air, interleaved at the open channel count. */
ORV_SIM_API const int32_t* orv_aja_sim_audio(uint64_t* sample_frames, uint32_t* channels);
ORV_SIM_API uint64_t orv_aja_sim_dropped(void); /* vertical interrupts without a new picture */
/* Writes video.v210, audio.s32 and frames.jsonl into dir: 0, or -1. */
ORV_SIM_API int32_t orv_aja_sim_write_recording(const char* dir);

/* ---- orv_decklink test build ---- */
ORV_SIM_API void orv_dl_sim_reset(void);
ORV_SIM_API void orv_dl_sim_set_clock(int32_t realtime, double speed);
ORV_SIM_API void orv_dl_sim_step(uint32_t frames);
ORV_SIM_API void orv_dl_sim_fail(uint32_t op, uint32_t after, uint32_t times);
ORV_SIM_API void orv_dl_sim_set_device_count(int32_t count);
ORV_SIM_API void orv_dl_sim_set_device_name(int32_t index, const char* name);
ORV_SIM_API void orv_dl_sim_set_current_mode(int32_t index, uint32_t mode); /* 0 = none */
ORV_SIM_API void orv_dl_sim_set_playback(int32_t index, int32_t playback);  /* 0: capture only */
ORV_SIM_API int32_t orv_dl_sim_device_state(int32_t index, OrvSimDeviceState* state);
ORV_SIM_API int32_t orv_dl_sim_frame_count(void);
ORV_SIM_API int32_t orv_dl_sim_frame(int32_t i, OrvSimFrame* frame);
ORV_SIM_API const int32_t* orv_dl_sim_audio(uint64_t* sample_frames, uint32_t* channels);
ORV_SIM_API uint64_t orv_dl_sim_dropped(void);
ORV_SIM_API int32_t orv_dl_sim_write_recording(const char* dir);
/* Delivers one frame to the open input of device `index` on the calling
 * thread (as the driver's input thread): 0, or -1 when no input is open. */
ORV_SIM_API int32_t orv_dl_sim_input_frame(int32_t index, const OrvSimInputFrame* frame);
/* Signals a format change (events bit 0: display mode changed): 0 or -1. */
ORV_SIM_API int32_t orv_dl_sim_input_format_change(int32_t index, uint32_t events, uint32_t mode);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ORV_SIM_H */
