/* Records exchanged between the program and its two SDI output libraries.
 *
 * Both libraries (orv_aja and orv_decklink) offer a flat C interface with the
 * same conventions; this header holds every record that crosses either
 * boundary. Sizes, offsets and padding are part of the contract between
 * separately built files (64-bit little-endian, 8-byte pointers): the
 * libraries' tests check them with sizeof/offsetof, and so do the static
 * assertions at the end of this file.
 *
 * Conventions of both libraries:
 * - Results are int32_t (0 or a count on success, a negative code per
 *   function on failure); the audio calls return int64_t sample-frame counts.
 * - Handles are opaque pointers; a null handle is accepted everywhere: -1
 *   where a code is returned, 0 from the row-bytes queries, nothing otherwise.
 * - Every buffer passed in (pictures, payloads, audio, records, texts) stays
 *   the caller's; a library copies what it keeps before returning.
 * - List calls fill records while the index is below `max` (none when the
 *   array is null) and return the total number seen.
 * - Text fields are NUL-terminated. orv_aja truncates a long text to the field;
 *   orv_decklink leaves a field empty when its UTF-8 form does not fit.
 * - Open functions write a NUL-terminated message, truncated to err_size - 1
 *   bytes, into `err` when it is non-null and err_size > 0.
 * - No exception or other failure escapes a library.
 */
#ifndef ORV_OUTPUT_H
#define ORV_OUTPUT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Symbol visibility for the two libraries' exports. */
#if defined(_WIN32)
#define ORV_OUTPUT_DLL_EXPORT __declspec(dllexport)
#define ORV_OUTPUT_DLL_IMPORT __declspec(dllimport)
#else
#define ORV_OUTPUT_DLL_EXPORT __attribute__((visibility("default")))
#define ORV_OUTPUT_DLL_IMPORT
#endif

/* One ancillary data packet (SMPTE 291) handed over with a picture, or
 * received by the DeckLink input. The payload holds the user data words only,
 * one byte each; the library builds the packet around them (ancillary data
 * flag, DID, SDID, data count, checksum). 24 bytes, alignment 8; the padding
 * after `sdid` and after `payload_len` is never read. */
typedef struct AncItem {
    uint8_t did;
    uint8_t sdid;
    /* 2 bytes of padding */
    uint32_t line;          /* orv_aja puts line 0 on line 9; orv_decklink passes it through */
    const uint8_t* payload; /* may be null when payload_len is 0 */
    uint32_t payload_len;
    /* 4 bytes of padding */
} AncItem;

/* Bit 0 of TimecodeArg.flags: drop-frame timecode. */
#define ORV_TIMECODE_DROP_FRAME 0x1u
/* Bit 1 of TimecodeArg.flags: carried for the caller's own use; both
 * libraries ignore it. */
#define ORV_TIMECODE_SECOND_FLAG 0x2u

/* The RP188 timecode of one picture; a null pointer means no timecode.
 * `frames` runs up to the frame rate - 1 also above 30 frames per second: the
 * libraries turn it into frame pairs with a field mark. 8 bytes, alignment 4. */
typedef struct TimecodeArg {
    uint8_t hours;
    uint8_t minutes;
    uint8_t seconds;
    uint8_t frames;
    uint32_t flags;
} TimecodeArg;

/* How a picture handed over with a token ended. */
typedef uint32_t CompletionStatus;
#define ORV_COMPLETION_COMPLETED 0u      /* shown on time / played out */
#define ORV_COMPLETION_DISPLAYED_LATE 1u /* shown late / first frame after the card dropped one */
#define ORV_COMPLETION_DROPPED 2u        /* dropped (DeckLink only) */
#define ORV_COMPLETION_FLUSHED 3u        /* discarded because playback stopped or the output closed */

/* Called at most once per picture handed over with a token, on a library
 * thread (orv_aja: the output's completion thread, and the caller's thread
 * inside stop/close for Flushed reports; orv_decklink: the driver's thread).
 * It must return quickly and must not call the library for the same handle.
 * After the output's close returns it is never called again for that handle. */
typedef void (*FrameCompletionFn)(void* user, uint64_t token, uint32_t status);

/* ---- orv_aja ---------------------------------------------------------- */

/* Open flags of orv_aja_output_open and orv_dl_output_open. */
#define ORV_OUTPUT_FLAG_ANC 0x1u   /* ancillary packets wanted */
#define ORV_OUTPUT_FLAG_RP188 0x2u /* RP188 timecode wanted */

/* One AJA card, as orv_aja_device_info fills it. 328 bytes, alignment 8. */
typedef struct AjaDeviceInfo {
    int32_t index;
    uint32_t device_id; /* the card's device id value */
    uint64_t serial_number;
    char display_name[64];
    char model_name[64];
    char device_id_name[64]; /* the device id in its form for display */
    char serial_text[32];    /* empty when it cannot be read */
    char driver_version[64];
    uint8_t has_custom_anc_inserter; /* boolean capability 20 */
    uint8_t bool_capability_46;
    uint8_t has_yuv10_frame_buffers; /* 10-bit YCbCr among the pixel formats */
    uint8_t bool_capability_109;
    uint16_t audio_systems;      /* numeric capability 2019 */
    uint16_t max_audio_channels; /* numeric capability 2005 */
    uint16_t video_outputs;      /* numeric capability 2039 */
    uint16_t video_inputs;       /* numeric capability 2038 */
    uint16_t hdmi_outputs;       /* numeric capability 2030 */
    uint16_t frame_stores;       /* numeric capability 2025 */
    uint16_t video_format_count; /* size of the supported video format set */
    /* 6 bytes of padding */
} AjaDeviceInfo;

/* One video format of an AJA card, as orv_aja_formats fills it. 72 bytes,
 * alignment 4. */
typedef struct AjaFormatInfo {
    int32_t format_id;
    int32_t width;                 /* pixels */
    int32_t height;                /* visible lines */
    uint32_t rate_numerator;       /* frames per second = numerator / denominator */
    uint32_t rate_denominator;     /* 1 for integer rates */
    uint8_t progressive_picture;   /* 0 only for interlaced formats (1080i, 525, 625) */
    uint8_t progressive_transport; /* 0 for interlaced and PsF formats */
    uint8_t psf;                   /* progressive segmented frame */
    char name[48];
    /* 1 byte of padding */
} AjaFormatInfo;

/* ---- orv_decklink ----------------------------------------------------- */

/* One DeckLink device, as orv_dl_enumerate fills it. 312 bytes, alignment 8.
 * Both ids are -1 when the driver does not report them. */
typedef struct DlDeviceInfo {
    char display_name[128]; /* UTF-8 */
    char model_name[128];   /* UTF-8 */
    int64_t persistent_id;
    int64_t topological_id;
    int32_t supports_playback;
    int32_t supports_capture;
    int64_t max_audio_channels;
    int32_t vanc_requires_10bit_yuv;
    int32_t supports_input_format_detection;
    int64_t output_connections; /* bit set; bit 0 = SDI */
    int64_t input_connections;  /* bit set; bit 0 = SDI */
} DlDeviceInfo;

/* Field dominance codes of DlModeInfo.field_dominance (four-character codes,
 * first character in the most significant byte). Any other value means
 * progressive. */
#define ORV_DL_FIELD_LOWER_FIRST 0x6C6F7772u /* 'lowr' */
#define ORV_DL_FIELD_UPPER_FIRST 0x75707072u /* 'uppr' */
#define ORV_DL_FIELD_PSF 0x70736620u         /* 'psf ' */

/* One display mode of a DeckLink device, as orv_dl_modes fills it. 112 bytes,
 * alignment 8. */
typedef struct DlModeInfo {
    uint32_t code; /* four-character code such as 'Hi59' */
    char name[64]; /* UTF-8, as the driver names the mode */
    int32_t width;
    int32_t height;
    /* 4 bytes of padding */
    int64_t frame_duration; /* in time-scale units */
    int64_t time_scale;     /* units per second */
    uint32_t field_dominance;
    uint32_t flags; /* the driver's mode flags */
    int32_t v210_supported;
    int32_t yuv8_supported; /* '2vuy' */
} DlModeInfo;

/* One frame received by the DeckLink input. 104 bytes, alignment 8. Every
 * pointer in it, and the payloads of its AncItem entries, are valid only while
 * the frame callback runs. */
typedef struct DlInputFrame {
    uint32_t mode;      /* display-mode code */
    uint32_t no_signal; /* 0/1 */
    int64_t stream_time;
    int64_t duration;
    int64_t time_scale;
    int32_t width;
    int32_t height;
    int32_t row_bytes;
    /* 4 bytes of padding */
    const uint8_t* video; /* v210; null when unavailable */
    const int32_t* audio; /* interleaved; null when no audio arrived */
    uint32_t audio_frames;
    uint32_t audio_channels;
    uint32_t has_timecode;
    uint8_t hours;
    uint8_t minutes;
    uint8_t seconds;
    uint8_t frames;
    uint32_t timecode_flags; /* as the driver reports them */
    /* 4 bytes of padding */
    const AncItem* anc; /* null when there are none */
    uint32_t anc_count;
    /* 4 bytes of padding */
} DlInputFrame;

/* Input callbacks of orv_dl_input_open; both run on the driver's input thread. */
typedef void (*DlInputFrameFn)(void* user, const DlInputFrame* frame);
typedef void (*DlFormatChangeFn)(void* user, uint32_t mode);

#ifdef __cplusplus
} /* extern "C" */
#define ORV_OUTPUT_STATIC_ASSERT static_assert
#else
#define ORV_OUTPUT_STATIC_ASSERT _Static_assert
#endif

#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
ORV_OUTPUT_STATIC_ASSERT(sizeof(AncItem) == 24, "AncItem layout");
ORV_OUTPUT_STATIC_ASSERT(sizeof(TimecodeArg) == 8, "TimecodeArg layout");
ORV_OUTPUT_STATIC_ASSERT(sizeof(AjaDeviceInfo) == 328, "AjaDeviceInfo layout");
ORV_OUTPUT_STATIC_ASSERT(sizeof(AjaFormatInfo) == 72, "AjaFormatInfo layout");
ORV_OUTPUT_STATIC_ASSERT(sizeof(DlDeviceInfo) == 312, "DlDeviceInfo layout");
ORV_OUTPUT_STATIC_ASSERT(sizeof(DlModeInfo) == 112, "DlModeInfo layout");
ORV_OUTPUT_STATIC_ASSERT(sizeof(DlInputFrame) == 104, "DlInputFrame layout");
#endif

#endif /* ORV_OUTPUT_H */
