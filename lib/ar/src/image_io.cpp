// Image file reading and writing on OpenCV's codecs.
#include <ar/arimage.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// The pixels come back as packed 8-bit BGR rows in a malloc'd block that the caller releases with
// free; on failure the result is null and width and height stay unwritten.
extern "C" ARUint8 *arUtilImageLoad(const char *path, int *width, int *height)
{
    if (!path || !width || !height) return nullptr;
    cv::Mat img;
    try {
        img = cv::imread(path, cv::IMREAD_COLOR);
    } catch (const cv::Exception &) {
        return nullptr;
    }
    // imread reports an unreadable file by an empty Mat, not by throwing.
    if (img.empty() || img.type() != CV_8UC3) return nullptr;
    size_t rowBytes = static_cast<size_t>(img.cols) * 3;
    ARUint8 *out = static_cast<ARUint8 *>(std::malloc(rowBytes * img.rows));
    if (!out) return nullptr;
    // Mat rows may be padded, so each is copied alone.
    for (int y = 0; y < img.rows; y++) std::memcpy(out + rowBytes * y, img.ptr(y), rowBytes);
    *width = img.cols;
    *height = img.rows;
    return out;
}

extern "C" int arUtilImageSave(const char *path, const ARUint8 *bgr, int width, int height)
{
    if (!path || !bgr || width <= 0 || height <= 0) return -1;
    // The Mat borrows the caller's pixels without copying; imwrite picks the format from the
    // path's extension.
    cv::Mat img(height, width, CV_8UC3, const_cast<ARUint8 *>(bgr));
    try {
        return cv::imwrite(path, img) ? 0 : -1;
    } catch (const cv::Exception &) {
        return -1;
    }
}

extern "C" int arUtilImageSaveJpeg(const char *path, const ARUint8 *bgr, int width, int height, int quality)
{
    if (!path || !bgr || width <= 0 || height <= 0) return -1;
    cv::Mat img(height, width, CV_8UC3, const_cast<ARUint8 *>(bgr));
    std::vector<unsigned char> bytes;
    try {
        if (!cv::imencode(".jpg", img, bytes, {cv::IMWRITE_JPEG_QUALITY, std::min(std::max(quality, 1), 100)})) return -1;
    } catch (const cv::Exception &) {
        return -1;
    }
    // Opened only after encoding succeeds, so a failed encode leaves an existing file intact.
    FILE *f = std::fopen(path, "wb");
    if (!f) return -1;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose runs first, whatever ok holds, and its flush can still fail.
    return std::fclose(f) == 0 && ok ? 0 : -1;
}
