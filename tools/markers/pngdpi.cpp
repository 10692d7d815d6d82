// PNG pHYs chunk: pixels per metre in x and y, unit byte 1 (metre). It goes
// right after IHDR; an existing pHYs is replaced.
#include "pngdpi.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

uint32_t crc32(const unsigned char *data, size_t n)
{
    uint32_t c = 0xffffffffu;
    for (size_t i = 0; i < n; i++) {
        c ^= data[i];
        for (int k = 0; k < 8; k++)
            c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return c ^ 0xffffffffu;
}

uint32_t readU32(const unsigned char *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }

void putU32(std::string &s, uint32_t v)
{
    for (int sh = 24; sh >= 0; sh -= 8)
        s += (char)((v >> sh) & 0xff);
}

bool readFile(const char *path, std::string &bytes)
{
    std::FILE *f = std::fopen(path, "rb");
    if (!f)
        return false;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        bytes.append(buf, n);
    std::fclose(f);
    return bytes.size() >= 8 && std::memcmp(bytes.data(), kSignature, 8) == 0;
}

// Walks the chunks; calls fn(offset, length, type) for each until it
// returns false. false when the chunk structure is broken.
template <class F> bool eachChunk(const std::string &b, F fn)
{
    size_t pos = 8;
    while (pos + 12 <= b.size()) {
        uint32_t len = readU32((const unsigned char *)b.data() + pos);
        if (len > b.size() - pos - 12)
            return false;
        if (!fn(pos, (size_t)len, b.substr(pos + 4, 4)))
            return true;
        pos += 12 + len;
    }
    return pos == b.size();
}

} // namespace

bool pngSetResolution(const char *path, double dpi)
{
    std::string b;
    if (dpi <= 0 || !readFile(path, b))
        return false;
    size_t ihdrEnd = 0, physAt = 0, physLen = 0;
    bool ok = eachChunk(b, [&](size_t pos, size_t len, const std::string &type) {
        if (type == "IHDR")
            ihdrEnd = pos + 12 + len;
        if (type == "pHYs") {
            physAt = pos;
            physLen = 12 + len;
        }
        return type != "IDAT";
    });
    if (!ok || ihdrEnd == 0)
        return false;
    uint32_t ppm = (uint32_t)std::lround(dpi / 0.0254);
    std::string chunk;
    putU32(chunk, 9);
    chunk += "pHYs";
    putU32(chunk, ppm);
    putU32(chunk, ppm);
    chunk += (char)1;
    putU32(chunk, crc32((const unsigned char *)chunk.data() + 4, 13));
    if (physAt)
        b.replace(physAt, physLen, chunk);
    else
        b.insert(ihdrEnd, chunk);
    std::FILE *f = std::fopen(path, "wb");
    if (!f)
        return false;
    bool written = std::fwrite(b.data(), 1, b.size(), f) == b.size();
    return std::fclose(f) == 0 && written;
}

double pngResolution(const char *path)
{
    std::string b;
    if (!readFile(path, b))
        return 0;
    double dpi = 0;
    eachChunk(b, [&](size_t pos, size_t len, const std::string &type) {
        if (type == "pHYs" && len == 9 && (unsigned char)b[pos + 16] == 1) {
            dpi = readU32((const unsigned char *)b.data() + pos + 8) * 0.0254;
            return false;
        }
        return type != "IDAT";
    });
    return dpi;
}
