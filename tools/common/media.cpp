// The tools' media reader. JPEG pictures and streams are split and decoded
// here with libjpeg, so that a frame cut short or corrupt is known as such;
// other pictures go through OpenCV's codecs, videos through its FFmpeg
// back end, but only files whose first bytes name a container we accept
// (FFmpeg would read text or a lone picture as video).
#include "media.h"

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <jerror.h>

namespace {

// Pictures larger than this are refused before any pixel is decoded.
const long kMaxSide = 16384;
// Both limits must hold, and reaching one is allowed: 8192 x 8192 and 16384 x 4096 are exactly
// 67108864 pixels and pass, 16384 x 4097 does not.
const long kMaxPixels = 64L * 1024 * 1024;

// What the first bytes say a file is.
enum class Content { Jpeg, Picture, Video, Text, Other };

struct Probe {
    Content content = Content::Other;
    std::string format; // "PNG", "AVI", ... for messages
    std::string reason; // when it cannot be read: "is empty", "cannot be opened (...)"
};

bool startsWith(const unsigned char *d, size_t n, size_t at, const char *magic, size_t len)
{
    // The length comes first so memcmp stays inside the data. It is passed in, not measured,
    // because some signatures contain NUL bytes.
    return n >= at + len && std::memcmp(d + at, magic, len) == 0;
}

// Text: no NUL byte and no control character other than white space in
// the first block.
bool looksLikeText(const unsigned char *d, size_t n)
{
    // Bytes from 0x80 up pass, so names in UTF-8 or Latin-1 still count as text.
    for (size_t i = 0; i < n; i++) {
        const unsigned char c = d[i];
        if ((c < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f' && c != '\v') || c == 0x7f) return false;
    }
    return true;
}

// The first matching signature wins. Text is tried after the signatures because several of them,
// such as GIF89a or RIFF, are printable themselves. The BMP test asks for 26 bytes since
// decodePicture reads the height at offsets 22 to 25, and MPEG-TS needs its sync byte at three
// places 188 bytes apart because one byte alone proves little.
void classify(const unsigned char *d, size_t n, Probe *p)
{
    auto set = [&](Content c, const char *format) {
        p->content = c;
        p->format = format;
    };
    if (startsWith(d, n, 0, "\xff\xd8\xff", 3)) set(Content::Jpeg, "JPEG");
    else if (startsWith(d, n, 0, "\x89PNG\r\n\x1a\n", 8)) set(Content::Picture, "PNG");
    else if (startsWith(d, n, 0, "BM", 2) && n >= 26) set(Content::Picture, "BMP");
    else if (startsWith(d, n, 0, "II*\0", 4) || startsWith(d, n, 0, "MM\0*", 4)) set(Content::Picture, "TIFF");
    else if (n >= 3 && d[0] == 'P' && d[1] >= '1' && d[1] <= '6' && std::isspace(d[2])) set(Content::Picture, "PNM");
    else if (startsWith(d, n, 0, "RIFF", 4) && startsWith(d, n, 8, "WEBP", 4)) set(Content::Picture, "WebP");
    else if (startsWith(d, n, 0, "RIFF", 4) && startsWith(d, n, 8, "AVI ", 4)) set(Content::Video, "AVI");
    else if (startsWith(d, n, 4, "ftyp", 4) || startsWith(d, n, 4, "moov", 4) || startsWith(d, n, 4, "mdat", 4) ||
             startsWith(d, n, 4, "wide", 4) || startsWith(d, n, 4, "free", 4))
        set(Content::Video, "MP4");
    else if (startsWith(d, n, 0, "\x1a\x45\xdf\xa3", 4)) set(Content::Video, "Matroska");
    else if (startsWith(d, n, 0, "GIF87a", 6) || startsWith(d, n, 0, "GIF89a", 6)) set(Content::Video, "GIF");
    else if (startsWith(d, n, 0, "FLV", 3)) set(Content::Video, "FLV");
    else if (startsWith(d, n, 0, "OggS", 4)) set(Content::Video, "Ogg");
    else if (startsWith(d, n, 0, "\x30\x26\xb2\x75\x8e\x66\xcf\x11", 8)) set(Content::Video, "ASF");
    else if (startsWith(d, n, 0, "\0\0\x01\xba", 4) || startsWith(d, n, 0, "\0\0\x01\xb3", 4)) set(Content::Video, "MPEG");
    else if (n > 376 && d[0] == 0x47 && d[188] == 0x47 && d[376] == 0x47) set(Content::Video, "MPEG-TS");
    else if (looksLikeText(d, n)) set(Content::Text, "text");
    else set(Content::Other, "");
}

std::string errnoText(int error)
{
    return std::strerror(error);
}

// Reads the first bytes of `path` and says what it holds.
Probe probeFile(const std::string &path)
{
    Probe p;
    struct stat st;
    // stat goes before fopen so that a folder gets its own message and a named pipe is refused
    // without an open that could block. stat follows links, so a link to a regular file is
    // accepted.
    if (::stat(path.c_str(), &st) != 0) {
        p.reason = "cannot be opened (" + errnoText(errno) + ")";
        return p;
    }
    if (S_ISDIR(st.st_mode)) {
        p.reason = "is a folder";
        return p;
    }
    if (!S_ISREG(st.st_mode)) {
        p.reason = "is not a regular file";
        return p;
    }
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        p.reason = "cannot be opened (" + errnoText(errno) + ")";
        return p;
    }
    unsigned char d[4096];
    const size_t n = std::fread(d, 1, sizeof d, f);
    const bool failed = std::ferror(f) != 0;
    const int error = errno;
    std::fclose(f);
    if (failed) {
        p.reason = "cannot be read (" + errnoText(error) + ")";
        return p;
    }
    if (n == 0) {
        p.reason = "is empty";
        return p;
    }
    classify(d, n, &p);
    if (p.content == Content::Other) {
        char start[40];
        std::snprintf(start, sizeof start, "%02x %02x %02x %02x", d[0], n > 1 ? d[1] : 0, n > 2 ? d[2] : 0,
                      n > 3 ? d[3] : 0);
        p.reason = std::string("holds no picture, video or text (it starts with the bytes ") + start + ")";
    }
    return p;
}

// A file's bytes, mapped.
struct Mapped {
    const unsigned char *data = nullptr;
    size_t size = 0;
    Mapped() = default;
    // The object owns its mapping and unmaps it on destruction; a copy would unmap the same pages
    // twice, so copying is ruled out. data stays null until map succeeds, which is what the
    // destructor tests.
    Mapped(const Mapped &) = delete;
    Mapped &operator=(const Mapped &) = delete;
    ~Mapped()
    {
        if (data) munmap(const_cast<unsigned char *>(data), size);
    }
    bool map(const std::string &path, std::string *reason)
    {
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0) {
            *reason = "cannot be opened (" + errnoText(errno) + ")";
            return false;
        }
        struct stat st;
        if (fstat(fd, &st) != 0 || st.st_size <= 0) {
            ::close(fd);
            *reason = "is empty";
            return false;
        }
        // The mapping outlives the descriptor, which can therefore be closed at once; errno is
        // saved before close can change it.
        void *m = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        const int error = errno;
        ::close(fd);
        if (m == MAP_FAILED) {
            *reason = "cannot be read (" + errnoText(error) + ")";
            return false;
        }
        data = static_cast<const unsigned char *>(m);
        size = static_cast<size_t>(st.st_size);
        return true;
    }
};

// --- JPEG -----------------------------------------------------------------

// One JPEG frame's bytes within a file.
struct JpegSpan {
    // end is one past the frame's last byte; for an incomplete frame it is the data's end or the
    // place of the next start marker.
    size_t begin = 0, end = 0;
    bool complete = false; // ends with its end marker
    bool multiPicture = false; // an MPF picture: what follows it is its own
    long width = 0, height = 0; // as its frame header says
};

// The frame that starts (with its start marker) at `begin`, walked marker
// by marker up to its end marker; cut short where the data ends or the
// next frame's start marker comes first.
JpegSpan jpegFrame(const unsigned char *d, size_t n, size_t begin)
{
    JpegSpan s;
    s.begin = begin;
    // Stepping over segments by their length is what keeps a thumbnail inside an EXIF segment,
    // with start and end markers of its own, from ending the frame early.
    size_t p = begin + 2;
    for (;;) {
        while (p < n && d[p] != 0xff) p++; // stray bytes where a marker belongs
        // A marker may have extra 0xff bytes before its code; markerAt is the first of them, so
        // s.end leaves the whole of the next start marker outside this frame.
        const size_t markerAt = p;
        while (p < n && d[p] == 0xff) p++;
        if (p >= n) break;
        const unsigned char m = d[p++];
        if (m == 0xd9) {
            s.end = p;
            s.complete = true;
            return s;
        }
        if (m == 0xd8) {
            s.end = markerAt;
            return s;
        }
        // Restart markers, 0x01 and a stuffed 0x00 have no length field, so reading one here would
        // skip real data.
        if ((m >= 0xd0 && m <= 0xd7) || m == 0x01 || m == 0x00) continue;
        if (p + 2 > n) break;
        // The length is big-endian and counts its own two bytes, so 00 10 moves p by 16 to the
        // next marker.
        const size_t length = static_cast<size_t>(d[p]) << 8 | d[p + 1];
        if (m == 0xe2 && length >= 6 && p + 6 <= n && std::memcmp(d + p + 2, "MPF\0", 4) == 0) s.multiPicture = true;
        // Codes c0 to cf are frame headers except c4, c8 and cc. After the two length bytes and
        // one of precision come height and width: 01 e0 02 80 is 480 high and 640 wide.
        if (m >= 0xc0 && m <= 0xcf && m != 0xc4 && m != 0xc8 && m != 0xcc && p + 7 <= n) {
            s.height = static_cast<long>(d[p + 3]) << 8 | d[p + 4];
            s.width = static_cast<long>(d[p + 5]) << 8 | d[p + 6];
        }
        p += length;
        // A progressive frame has several scans, so the walk goes back to the marker loop after
        // each one rather than expecting the end marker.
        if (m == 0xda) {
            // Entropy-coded data, up to the next marker that is neither a
            // stuffed zero nor a restart.
            while (p + 1 < n && !(d[p] == 0xff && d[p + 1] != 0x00 && d[p + 1] != 0xff &&
                                  !(d[p + 1] >= 0xd0 && d[p + 1] <= 0xd7)))
                p++;
            if (p + 1 >= n) break;
        }
    }
    s.end = n;
    return s;
}

// Where the next frame starts after `from`, skipping padding; n when none.
// *junk counts bytes skipped that were not padding.
size_t nextJpegStart(const unsigned char *d, size_t n, size_t from, size_t *junk)
{
    *junk = 0;
    for (size_t p = from; p < n; p++) {
        if (p + 2 < n && d[p] == 0xff && d[p + 1] == 0xd8 && d[p + 2] == 0xff) return p;
        if (d[p] != 0 && !std::isspace(d[p])) ++*junk;
    }
    return n;
}

// pub has to stay the first member: libjpeg hands back a pointer to it, and both callbacks cast
// that pointer to the whole struct.
struct JpegError {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    std::string warning; // the first warning that means lost data
};

// libjpeg requires that error_exit does not return, and its stock handler ends the process. The
// jump lands at the setjmp in decodeJpeg, which must still be running.
void jpegErrorExit(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegError *>(info->err)->jump, 1);
}

// Warnings are collected, never printed; those that mean data was missing
// or damaged make the frame an error.
void jpegEmit(j_common_ptr info, int level)
{
    JpegError *e = reinterpret_cast<JpegError *>(info->err);
    if (level >= 0 || !e->warning.empty()) return;
    // Codes not listed here are passed over and the frame stays good.
    switch (e->pub.msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_BOGUS_PROGRESSION: {
        char text[JMSG_LENGTH_MAX];
        e->pub.format_message(info, text);
        e->warning = text;
        break;
    }
    default: break;
    }
}

// Decodes one whole JPEG frame into *bgr; else *error says why. Kept free
// of objects with destructors between setjmp and the decoder's longjmp.
bool decodeJpeg(const unsigned char *data, size_t size, cv::Mat *bgr, std::string *error)
{
    jpeg_decompress_struct info;
    JpegError err;
    // The error handlers are in place before jpeg_create_decompress, which can itself fail through
    // them. The empty output_message keeps libjpeg from writing to standard error.
    info.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = jpegErrorExit;
    err.pub.emit_message = jpegEmit;
    err.pub.output_message = [](j_common_ptr) {};
    char failure[JMSG_LENGTH_MAX] = "";
    long width = 0, height = 0;
    unsigned char *pixels = nullptr;
    // Fatal errors from the libjpeg calls below come back here with a non-zero value, so setjmp
    // has to run before the first of them.
    if (setjmp(err.jump) != 0) {
        err.pub.format_message(reinterpret_cast<j_common_ptr>(&info), failure);
        jpeg_destroy_decompress(&info);
        std::free(pixels);
        *error = std::string("is not a readable JPEG (") + failure + ")";
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    width = info.image_width;
    height = info.image_height;
    // The header gives the size, so an oversized frame is refused before the pixel buffer is
    // allocated. At the limit that buffer takes 192 MiB.
    if (width > kMaxSide || height > kMaxSide || width * height > kMaxPixels) {
        jpeg_destroy_decompress(&info);
        char text[160];
        std::snprintf(text, sizeof text, "is too large (%ld x %ld pixels; at most %ld a side and %ld megapixels)",
                      width, height, kMaxSide, kMaxPixels / (1024 * 1024));
        *error = text;
        return false;
    }
    info.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&info);
    const size_t row = static_cast<size_t>(width) * 3;
    pixels = static_cast<unsigned char *>(std::malloc(row * static_cast<size_t>(height)));
    if (!pixels) {
        jpeg_destroy_decompress(&info);
        *error = "is too large to decode here (out of memory)";
        return false;
    }
    // jpeg_read_scanlines advances output_scanline itself. Where data runs out libjpeg fills in
    // the rest with a warning, so the loop still reaches the last row.
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[1] = {pixels + row * info.output_scanline};
        jpeg_read_scanlines(&info, rows, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    // Warnings are looked at after jpeg_finish_decompress because reading up to the end marker can
    // raise more. A damaged frame gives no picture even though its rows were filled.
    if (!err.warning.empty()) {
        std::free(pixels);
        *error = "is a damaged JPEG (" + err.warning + ")";
        return false;
    }
    // The Mat borrows pixels without owning it, so the deep copy has to come before free.
    cv::Mat(static_cast<int>(height), static_cast<int>(width), CV_8UC3, pixels).copyTo(*bgr);
    std::free(pixels);
    return true;
}

// --- other pictures -------------------------------------------------------

unsigned long be32(const unsigned char *d)
{
    return static_cast<unsigned long>(d[0]) << 24 | static_cast<unsigned long>(d[1]) << 16 |
           static_cast<unsigned long>(d[2]) << 8 | d[3];
}

long le32s(const unsigned char *d)
{
    // Putting the bytes together unsigned and then converting keeps the sign: 20 fe ff ff gives
    // -480, as a BMP stored top row first has for its height.
    return static_cast<int32_t>(static_cast<uint32_t>(d[0]) | static_cast<uint32_t>(d[1]) << 8 |
                                static_cast<uint32_t>(d[2]) << 16 | static_cast<uint32_t>(d[3]) << 24);
}

std::string tooLarge(long w, long h)
{
    char text[160];
    std::snprintf(text, sizeof text, "is too large (%ld x %ld pixels; at most %ld a side and %ld megapixels)", w, h,
                  kMaxSide, kMaxPixels / (1024 * 1024));
    return text;
}

// A PNG by libpng's simplified reader, which keeps its messages to itself
// (OpenCV's decoder lets libpng print them).
bool decodePng(const unsigned char *d, size_t n, cv::Mat *bgr, std::string *error)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, d, n)) {
        *error = std::string("is not a readable PNG (") + image.message + ")";
        return false;
    }
    // With alpha read and dropped, as OpenCV's decoder does: a transparent
    // pixel keeps its colour rather than being laid on black.
    image.format = PNG_FORMAT_BGRA;
    cv::Mat out(static_cast<int>(image.height), static_cast<int>(image.width), CV_8UC4);
    if (!png_image_finish_read(&image, nullptr, out.data, static_cast<png_int_32>(out.step[0]), nullptr)) {
        *error = std::string("is a damaged PNG (") + image.message + ")";
        png_image_free(&image);
        return false;
    }
    // An error recorded in the image counts even after a successful return; a warning alone does
    // not refuse the picture.
    if (image.warning_or_error & PNG_IMAGE_ERROR) {
        *error = std::string("is a damaged PNG (") + image.message + ")";
        return false;
    }
    cv::cvtColor(out, *bgr, cv::COLOR_BGRA2BGR);
    return true;
}

// The EXIF orientation (1-8) a JPEG picture's APP1 segment gives; 1 when
// it gives none.
int jpegOrientation(const unsigned char *d, size_t n)
{
    size_t p = 2;
    while (p + 4 <= n && d[p] == 0xff) {
        const unsigned char m = d[p + 1];
        const size_t length = static_cast<size_t>(d[p + 2]) << 8 | d[p + 3];
        // Metadata segments come before the scan, so the search stops there. A length below 2
        // could not cover its own field and ends the search too.
        if (m == 0xda || m == 0xd9 || length < 2) break;
        const size_t body = p + 4, end = std::min(n, p + 2 + length);
        // The 14 bytes are the 6 of the Exif mark and the 8 of the TIFF header, which u32(4) below
        // reads up to its end.
        if (m == 0xe1 && end >= body + 14 && std::memcmp(d + body, "Exif\0\0", 6) == 0) {
            const unsigned char *t = d + body + 6;
            const size_t size = end - body - 6;
            const bool little = t[0] == 'I';
            auto u16 = [&](size_t at) { return little ? t[at] | t[at + 1] << 8 : t[at] << 8 | t[at + 1]; };
            auto u32 = [&](size_t at) {
                return little ? static_cast<size_t>(u16(at)) | static_cast<size_t>(u16(at + 2)) << 16
                              : static_cast<size_t>(u16(at)) << 16 | static_cast<size_t>(u16(at + 2));
            };
            const size_t ifd = u32(4);
            if (ifd + 2 > size) return 1;
            const int entries = u16(ifd);
            // Entries are 12 bytes long after a two-byte count. The size test stops the loop where
            // a directory claims more entries than the segment holds.
            for (int i = 0; i < entries && ifd + 2 + 12 * (i + 1) <= size; i++) {
                const size_t e = ifd + 2 + 12 * i;
                // 0x0112 is the orientation tag. Its 16-bit value sits in the first two bytes of
                // the value field at offset 8, in either byte order.
                if (u16(e) == 0x0112) {
                    const int value = u16(e + 8);
                    return value >= 1 && value <= 8 ? value : 1;
                }
            }
            return 1;
        }
        p += 2 + length;
    }
    return 1;
}

// Turns a picture upright as its EXIF orientation says, as cameras and
// phones mark it.
void applyOrientation(int orientation, cv::Mat *img)
{
    // Orientations 5 to 8 swap the sides, so they are transposed first and the flip is chosen for
    // the transposed picture. For 6 a transpose and a left-right flip make a quarter turn
    // clockwise, and 640x480 becomes 480x640.
    if (orientation >= 5) cv::transpose(*img, *img);
    switch (orientation) {
    case 2: case 6: cv::flip(*img, *img, 1); break;
    case 3: case 7: cv::flip(*img, *img, -1); break;
    case 4: case 8: cv::flip(*img, *img, 0); break;
    default: break;
    }
}

// A picture's bytes decoded whole; `format` from classify.
bool decodePicture(const unsigned char *d, size_t n, const std::string &format, cv::Mat *bgr, std::string *error)
{
    if (format == "JPEG") {
        const JpegSpan s = jpegFrame(d, n, 0);
        if (!s.complete) {
            *error = "is a truncated JPEG (its data ends before the end marker)";
            return false;
        }
        if (!decodeJpeg(d, s.end, bgr, error)) return false;
        applyOrientation(jpegOrientation(d, s.end), bgr);
        return true;
    }
    long w = 0, h = 0;
    if (format == "PNG") {
        // After the 8-byte signature come the chunk length, IHDR at 12, width at 16 and height at
        // 20; signature and whole IHDR chunk make 33 bytes.
        if (n < 33 || std::memcmp(d + 12, "IHDR", 4) != 0) {
            *error = "is not a readable PNG (no header)";
            return false;
        }
        w = static_cast<long>(be32(d + 16));
        h = static_cast<long>(be32(d + 20));
        // The last chunk is IEND; a file cut short lacks it.
        bool end = false;
        // Looking through the last 64 bytes rather than at one fixed place lets a few stray bytes
        // follow the end chunk.
        for (size_t p = n > 64 ? n - 64 : 0; p + 4 <= n && !end; p++) end = std::memcmp(d + p, "IEND", 4) == 0;
        if (!end) {
            *error = "is a truncated PNG (it ends before its end chunk)";
            return false;
        }
    } else if (format == "BMP") {
        w = le32s(d + 18);
        h = std::labs(le32s(d + 22));
    }
    // TIFF, WebP and PNM leave w and h at 0 and pass here; their size is checked after imdecode.
    if (w > kMaxSide || h > kMaxSide || w * h > kMaxPixels) {
        *error = tooLarge(w, h);
        return false;
    }
    if (format == "PNG") return decodePng(d, n, bgr, error);
    cv::Mat img;
    try {
        img = cv::imdecode(cv::Mat(1, static_cast<int>(std::min<size_t>(n, INT32_MAX)), CV_8U,
                                   const_cast<unsigned char *>(d)),
                           cv::IMREAD_COLOR);
    } catch (const cv::Exception &) {
        img.release();
    }
    if (img.empty() || img.type() != CV_8UC3) {
        *error = "is not a readable " + format + " picture (damaged or of an unsupported kind)";
        return false;
    }
    if (img.cols > kMaxSide || img.rows > kMaxSide || static_cast<long>(img.cols) * img.rows > kMaxPixels) {
        *error = tooLarge(img.cols, img.rows);
        return false;
    }
    *bgr = img;
    return true;
}

// The kind a probed JPEG file is: one picture, or frames one after another.
MediaKind jpegKind(const Mapped &m)
{
    // A cut-short first frame counts as a picture, so that decodePicture reports the truncation. A
    // multi-picture file does too, since the frames after the first belong to it.
    const JpegSpan s = jpegFrame(m.data, m.size, 0);
    if (!s.complete || s.multiPicture) return kMediaPicture;
    size_t junk = 0;
    return nextJpegStart(m.data, m.size, s.end, &junk) < m.size ? kMediaJpegStream : kMediaPicture;
}

// A picture file read whole: its content must be a picture (a JPEG with
// more frames after its first is a stream, not a picture).
bool readPictureFile(const std::string &path, cv::Mat *bgr, std::string *reason)
{
    const Probe p = probeFile(path);
    if (!p.reason.empty()) {
        *reason = p.reason;
        return false;
    }
    if (p.content != Content::Jpeg && p.content != Content::Picture) {
        *reason = p.content == Content::Video ? "is a video (" + p.format + "), not a picture"
                  : p.content == Content::Text ? std::string("is text, not a picture")
                                               : "is not a picture";
        return false;
    }
    Mapped m;
    if (!m.map(path, reason)) return false;
    if (p.content == Content::Jpeg && jpegKind(m) == kMediaJpegStream) {
        *reason = "is a stream of JPEG frames, not a picture";
        return false;
    }
    return decodePicture(m.data, m.size, p.format, bgr, reason);
}

// --- sources --------------------------------------------------------------

class PictureSource : public MediaSource {
public:
    // Nothing is decoded here. The shared mapping stays alive as long as this source does, which
    // next relies on.
    PictureSource(const std::string &path, std::shared_ptr<Mapped> bytes, const std::string &format)
        : bytes_(std::move(bytes)), format_(format)
    {
        kind_ = kMediaPicture;
        path_ = path;
        frameCount_ = 1;
    }
    bool next(MediaFrame &f) override
    {
        if (done_) return false;
        done_ = true;
        f = MediaFrame();
        f.name = path_;
        // A decoding failure is still a frame: next returns true with error set and bgr empty, so
        // the caller has to test error, not just the return value.
        decodePicture(bytes_->data, bytes_->size, format_, &f.bgr, &f.error);
        if (!f.error.empty()) f.bgr.release();
        return true;
    }

private:
    std::shared_ptr<Mapped> bytes_;
    std::string format_;
    bool done_ = false;
};

// Hands out the frames of one mapped file in order. The constructor, next and damage take the same
// steps through the bytes, so the count, the frame indexes and the numbers in messages agree; a
// change to one walk has to be made in the others.
class JpegStreamSource : public MediaSource {
public:
    JpegStreamSource(const std::string &path, std::shared_ptr<Mapped> bytes) : bytes_(std::move(bytes))
    {
        kind_ = kMediaJpegStream;
        path_ = path;
        // The frames are counted by their start markers' walk: cheap, no decoding.
        const unsigned char *d = bytes_->data;
        const size_t n = bytes_->size;
        size_t junk = 0;
        for (size_t p = 0; p < n;) {
            const JpegSpan s = jpegFrame(d, n, p);
            ++frameCount_;
            // The larger of the two positions makes the search start past this frame's own start
            // marker, so the walk always moves on.
            p = nextJpegStart(d, n, std::max(s.end, p + 2), &junk);
        }
    }
    bool next(MediaFrame &f) override
    {
        const unsigned char *d = bytes_->data;
        const size_t n = bytes_->size;
        if (at_ >= n) return false;
        f = MediaFrame();
        f.name = path_;
        f.index = index_++;
        // A cut-short frame is reported without decoding, and the stream goes on at the next start
        // marker.
        const JpegSpan s = jpegFrame(d, n, at_);
        if (!s.complete) f.error = "is a truncated JPEG (its data ends before the end marker)";
        else decodeJpeg(d + s.begin, s.end - s.begin, &f.bgr, &f.error);
        if (!f.error.empty()) f.bgr.release();
        size_t junk = 0;
        at_ = nextJpegStart(d, n, std::max(s.end, at_ + 2), &junk);
        // Leftover bytes are recorded after the last frame and only if that frame was good;
        // otherwise its own error already tells of the damage.
        if (junk > 0 && f.error.empty() && at_ >= n) trailing_ = junk;
        return true;
    }
    std::string damage() const override
    {
        const unsigned char *d = bytes_->data;
        const size_t n = bytes_->size;
        size_t junk = 0;
        int index = 0;
        // Reads headers without decoding and reports the first fault, counting frames from 0. at_
        // is untouched, so this may be called before or between reads.
        for (size_t p = 0; p < n; index++) {
            const JpegSpan s = jpegFrame(d, n, p);
            if (!s.complete)
                return "frame " + std::to_string(index) + " is a truncated JPEG (its data ends before the end marker)";
            if (s.width > kMaxSide || s.height > kMaxSide || s.width * s.height > kMaxPixels)
                return "frame " + std::to_string(index) + " " + tooLarge(s.width, s.height);
            p = nextJpegStart(d, n, std::max(s.end, p + 2), &junk);
        }
        return {};
    }
    std::string endError() const override
    {
        if (trailing_ == 0) return {};
        return "ends with " + std::to_string(trailing_) + " bytes that are no JPEG frame";
    }

private:
    std::shared_ptr<Mapped> bytes_;
    size_t at_ = 0;
    int index_ = 0;
    size_t trailing_ = 0;
};

class VideoSource : public MediaSource {
public:
    bool open(const std::string &path, const std::string &format, std::string *reason)
    {
        kind_ = kMediaVideo;
        path_ = path;
        format_ = format;
        try {
            cap_.open(path, cv::CAP_FFMPEG);
        } catch (const cv::Exception &) {
            cap_.release();
        }
        if (!cap_.isOpened()) {
            *reason = "looks like a video (" + format + ") but cannot be opened as one (damaged, or cut short?)";
            return false;
        }
        const double count = cap_.get(cv::CAP_PROP_FRAME_COUNT);
        // Containers may announce no count or a nonsensical one; below 1 or from 2e9 up it becomes
        // 0, which endError takes as unknown.
        frameCount_ = count >= 1 && count < 2e9 ? static_cast<int>(count) : 0;
        const double fps = cap_.get(cv::CAP_PROP_FPS);
        fps_ = fps > 0 && fps < 1000 ? fps : 30;
        return true;
    }
    bool next(MediaFrame &f) override
    {
        if (ended_) return false;
        cv::Mat raw;
        bool ok = false;
        try {
            ok = cap_.read(raw) && !raw.empty();
        } catch (const cv::Exception &) {
            ok = false;
        }
        if (!ok) {
            // The first failed read ends the source for good, whether it was the end of the file
            // or damage; endError tells the two apart where it can.
            ended_ = true;
            cap_.release();
            return false;
        }
        f = MediaFrame();
        f.name = path_;
        f.index = read_++;
        // 16-bit samples are divided by 256: 32768 becomes 128, and 65535 comes to just under 256
        // and saturates at 255. Other depths are converted unscaled.
        if (raw.depth() != CV_8U) raw.convertTo(raw, CV_8U, raw.depth() == CV_16U ? 1.0 / 256 : 1.0);
        if (raw.channels() == 1) cv::cvtColor(raw, f.bgr, cv::COLOR_GRAY2BGR);
        else if (raw.channels() == 4) cv::cvtColor(raw, f.bgr, cv::COLOR_BGRA2BGR);
        else f.bgr = raw.isContinuous() ? raw : raw.clone();
        return true;
    }
    // Containers whose header counts the frames exactly: fewer read means
    // the file was cut short.
    std::string endError() const override
    {
        // Reading 60 frames of an announced 100 gives a message. Before the end is reached, or
        // with an unknown count, there is nothing to compare.
        if (!ended_ || frameCount_ <= 0 || read_ >= frameCount_ || (format_ != "AVI" && format_ != "MP4")) return {};
        return "ends after " + std::to_string(read_) + " of the " + std::to_string(frameCount_) +
               " frames it announces (cut short?)";
    }

private:
    cv::VideoCapture cap_;
    std::string format_;
    int read_ = 0;
    bool ended_ = false;
};

class ListSource : public MediaSource {
public:
    // Takes ownership of file; the destructor closes it unless it is stdin, which belongs to the
    // process.
    ListSource(const std::string &path, FILE *file) : file_(file)
    {
        kind_ = kMediaImageList;
        path_ = path;
    }
    ~ListSource() override
    {
        if (file_ && file_ != stdin) std::fclose(file_);
    }
    bool next(MediaFrame &f) override
    {
        // Blank lines before a name, one or several, mark it as the start of a new sequence.
        bool blank = false;
        std::string line;
        for (;;) {
            if (!readLine(&line)) return false;
            if (!line.empty()) break;
            blank = true;
        }
        f = MediaFrame();
        f.name = line;
        f.index = index_++;
        f.newSequence = blank;
        // A picture that cannot be read still takes its index and is returned with its error, so
        // one bad line does not end the list.
        if (readPictureFile(line, &f.bgr, &f.error)) return true;
        f.bgr.release();
        return true;
    }

private:
    bool readLine(std::string *line)
    {
        line->clear();
        int c;
        while ((c = std::fgetc(file_)) != EOF && c != '\n') *line += static_cast<char>(c);
        // A last line without a newline is still returned; the end is reported on the call after
        // it.
        if (c == EOF && line->empty()) return false;
        // Dropping the carriage return lets a list with Windows line ends work, and makes its
        // empty lines count as blank.
        if (!line->empty() && line->back() == '\r') line->pop_back();
        return true;
    }
    FILE *file_;
    int index_ = 0;
};

// A list names at least one file that exists: else it is text of another kind.
bool listNamesAFile(FILE *f, std::string *firstLine)
{
    std::string line;
    int c;
    bool more = true;
    // Reads until a line names something that exists, a folder included. The position in f is
    // moved, so the caller rewinds before real reading. The first non-blank line is kept for the
    // message.
    while (more) {
        line.clear();
        while ((c = std::fgetc(f)) != EOF && c != '\n') line += static_cast<char>(c);
        more = c != EOF;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (firstLine->empty()) *firstLine = line;
        struct stat st;
        if (::stat(line.c_str(), &st) == 0) return true;
    }
    return false;
}

std::string quoted(const std::string &path)
{
    return "\"" + path + "\"";
}

std::string refusal(const std::string &path, const std::string &reason, int accept, const char *also)
{
    // The reason starts with its verb, so the parts join as: "a.jpg" is empty: give a picture or a
    // video.
    return quoted(path) + " " + reason + ": give " + mediaKindsText(accept, also);
}

const char *kindName(MediaKind kind)
{
    switch (kind) {
    case kMediaPicture: return "a picture";
    case kMediaJpegStream: return "a stream of JPEG frames";
    case kMediaVideo: return "a video";
    case kMediaImageList: return "a list of images";
    default: return "media";
    }
}

} // namespace

std::string mediaKindsText(int accept, const char *also)
{
    // accept is a set of MediaKind bits, and also adds further names split by |. Picture and video
    // with "a camera|a folder" give: a picture, a video, a camera or a folder.
    std::vector<std::string> names;
    for (MediaKind k : {kMediaPicture, kMediaJpegStream, kMediaVideo, kMediaImageList})
        if (accept & k) names.push_back(kindName(k));
    for (const char *a = also; a && *a;) {
        const char *bar = std::strchr(a, '|');
        names.push_back(bar ? std::string(a, bar) : std::string(a));
        a = bar ? bar + 1 : nullptr;
    }
    std::string text;
    for (size_t i = 0; i < names.size(); i++) {
        if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
        text += names[i];
    }
    return text;
}

// Makes its settings once. The public functions that probe or open files call it first, because
// the FFmpeg setting has to be in the environment before the back end loads.
void mediaQuietLibraries()
{
    static bool done = false;
    if (done) return;
    done = true;
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    // OpenCV's FFmpeg back end sets FFmpeg's log level from this when it
    // first loads; quiet (-8) unless the user asks for more.
    setenv("OPENCV_FFMPEG_LOGLEVEL", "-8", 0);
}

// Returns the kind's bit, or 0 with *why filled. Nothing is decoded: the first bytes decide, and
// for a JPEG the walk to a possible second frame, which needs the whole file mapped.
int mediaProbe(const std::string &path, int accept, std::string *why, const char *also)
{
    mediaQuietLibraries();
    const Probe p = probeFile(path);
    if (!p.reason.empty()) {
        *why = refusal(path, p.reason, accept, also);
        return 0;
    }
    MediaKind kind = kMediaPicture;
    switch (p.content) {
    case Content::Jpeg: {
        Mapped m;
        std::string reason;
        if (!m.map(path, &reason)) {
            *why = refusal(path, reason, accept, also);
            return 0;
        }
        kind = jpegKind(m);
        break;
    }
    case Content::Picture: kind = kMediaPicture; break;
    case Content::Video: kind = kMediaVideo; break;
    case Content::Text: kind = kMediaImageList; break;
    case Content::Other: break;
    }
    if (!(accept & kind)) {
        // Text is called text here, not a list, because its lines have not been looked at;
        // mediaOpen does that.
        const std::string is = p.content == Content::Text ? std::string("text")
                               : kind == kMediaJpegStream  ? std::string(kindName(kind))
                                                           : std::string(kindName(kind)) + " (" + p.format + ")";
        *why = quoted(path) + " is " + is + ", not " + mediaKindsText(accept, also);
        return 0;
    }
    return kind;
}

std::unique_ptr<MediaSource> mediaOpen(const std::string &path, int accept, std::string *error, const char *also)
{
    mediaQuietLibraries();
    // Standard input is taken as a list without a check, since lines read for one could not be
    // rewound on a pipe. Where lists are not accepted, - is an ordinary path.
    if (path == "-" && (accept & kMediaImageList)) return std::make_unique<ListSource>("-", stdin);
    const int kind = mediaProbe(path, accept, error, also);
    if (kind == 0) return nullptr;
    if (kind == kMediaImageList) {
        FILE *f = std::fopen(path.c_str(), "r");
        if (!f) {
            *error = refusal(path, "cannot be opened (" + errnoText(errno) + ")", accept, also);
            return nullptr;
        }
        std::string first;
        if (!listNamesAFile(f, &first)) {
            std::fclose(f);
            *error = first.empty() ? refusal(path, "holds only blank lines", accept, also)
                                   : refusal(path,
                                             "is text but no list of images: none of its lines names a file "
                                             "(the first reads \"" + first.substr(0, 60) + "\")",
                                             accept, also);
            return nullptr;
        }
        // The check consumed lines, and without the rewind the first names would be lost.
        std::rewind(f);
        return std::make_unique<ListSource>(path, f);
    }
    if (kind == kMediaVideo) {
        std::string format = probeFile(path).format;
        auto v = std::make_unique<VideoSource>();
        std::string reason;
        if (!v->open(path, format, &reason)) {
            *error = refusal(path, reason, accept, also);
            return nullptr;
        }
        return v;
    }
    auto bytes = std::make_shared<Mapped>();
    std::string reason;
    if (!bytes->map(path, &reason)) {
        *error = refusal(path, reason, accept, also);
        return nullptr;
    }
    if (kind == kMediaJpegStream) return std::make_unique<JpegStreamSource>(path, bytes);
    return std::make_unique<PictureSource>(path, bytes, probeFile(path).format);
}

bool mediaReadPicture(const std::string &path, cv::Mat *bgr, std::string *error)
{
    mediaQuietLibraries();
    std::string reason;
    // Unlike mediaOpen's refusals, this message ends after the reason, with no list of accepted
    // kinds.
    if (readPictureFile(path, bgr, &reason)) return true;
    *error = quoted(path) + " " + reason;
    return false;
}
