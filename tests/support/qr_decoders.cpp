#include "support/qr_decoders.h"

#include <zbar.h>

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <memory>
#include <stdexcept>

namespace testing_support {

std::string zbar_bytes(const Grey& image) {
    std::unique_ptr<zbar::zbar_image_scanner_t, void (*)(zbar::zbar_image_scanner_t*)> scanner(
        zbar::zbar_image_scanner_create(), zbar::zbar_image_scanner_destroy);
    zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
    zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
    // Raw bytes: no guessing of the text's character set.
    zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_BINARY, 1);
    std::unique_ptr<zbar::zbar_image_t, void (*)(zbar::zbar_image_t*)> img(
        zbar::zbar_image_create(), zbar::zbar_image_destroy);
    zbar::zbar_image_set_format(img.get(), zbar_fourcc('Y', '8', '0', '0'));
    zbar::zbar_image_set_size(img.get(), image.width, image.height);
    zbar::zbar_image_set_data(img.get(), image.pixels.data(), image.pixels.size(), nullptr);
    if (zbar::zbar_scan_image(scanner.get(), img.get()) <= 0) {
        throw std::runtime_error("zbar found no symbol");
    }
    const zbar::zbar_symbol_t* sym = zbar::zbar_image_first_symbol(img.get());
    return {zbar::zbar_symbol_get_data(sym), zbar::zbar_symbol_get_data_length(sym)};
}

std::string zxing_bytes(const Grey& image) {
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(true);
    const ZXing::Result result =
        ZXing::ReadBarcode({image.pixels.data(), static_cast<int>(image.width),
                            static_cast<int>(image.height), ZXing::ImageFormat::Lum},
                           hints);
    if (!result.isValid()) {
        throw std::runtime_error("zxing found no symbol");
    }
    if (result.ecLevel() != "M") {
        throw std::runtime_error("error correction level " + result.ecLevel() + ", not M");
    }
    const auto& bytes = result.bytes();
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace testing_support
