// PNG through the Windows Imaging Component. WIC's factory may be used from
// any thread of any apartment; each call makes sure COM is initialised on
// its thread for as long as it needs it.
#include <wincodec.h>
#include <windows.h>

#include "shell/png.h"

namespace velna::shell {

namespace {

// COM on the calling thread for the life of the object. A thread that
// already has an apartment keeps it.
class ComScope {
public:
    // On a thread already in a single-threaded apartment, this fails with RPC_E_CHANGED_MODE.
    // usable() still accepts that, since COM is available there.
    ComScope() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ComScope() {
        // Only a successful call, including S_FALSE when COM was already initialised on this
        // thread, is balanced by CoUninitialize.
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    bool usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }

private:
    HRESULT result_;
};

// A minimal owning pointer: out() hands the raw slot to a creating call, and the destructor
// releases whatever landed there. Each ComPtr here is filled by one call only.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr() {
        if (p_) p_->Release();
    }
    // Copying would release the same interface twice.
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    T* operator->() const { return p_; }
    T* get() const { return p_; }
    T** out() { return &p_; }

private:
    T* p_ = nullptr;
};

bool make_factory(ComPtr<IWICImagingFactory>& factory) {
    // The factory is made for each call, in-process, and never cached.
    return SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IWICImagingFactory, reinterpret_cast<void**>(factory.out())));
}

}  // namespace

std::optional<Image> decode_png(std::span<const uint8_t> png, uint32_t max_side) {
    // Input that is empty, or longer than the DWORD length InitializeFromMemory takes, is refused
    // before COM is touched.
    if (png.empty() || png.size() > MAXDWORD) return std::nullopt;
    // com is declared before every ComPtr, so it is destroyed after them and each Release comes
    // before CoUninitialize.
    ComScope com;
    if (!com.usable()) return std::nullopt;
    ComPtr<IWICImagingFactory> factory;
    if (!make_factory(factory)) return std::nullopt;
    ComPtr<IWICStream> stream;
    // The stream reads the caller's bytes in place; the const_cast only fits the API's signature.
    if (FAILED(factory->CreateStream(stream.out())) ||
        FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(png.data()), static_cast<DWORD>(png.size()))))
        return std::nullopt;
    ComPtr<IWICBitmapDecoder> decoder;
    // The decoder is made for PNG only, so data in another format fails here.
    if (FAILED(factory->CreateDecoder(GUID_ContainerFormatPng, nullptr, decoder.out())) ||
        FAILED(decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand)))
        return std::nullopt;
    ComPtr<IWICBitmapFrameDecode> frame;
    // Only the first frame is read.
    if (FAILED(decoder->GetFrame(0, frame.out()))) return std::nullopt;
    UINT width = 0, height = 0;
    // The size is checked before any pixel buffer exists, so max_side bounds the allocation: with
    // 1024, at most 4 MiB.
    if (FAILED(frame->GetSize(&width, &height)) || width == 0 || height == 0 || width > max_side ||
        height > max_side)
        return std::nullopt;
    ComPtr<IWICFormatConverter> converter;
    // Whatever pixel format the PNG holds is converted to straight 8-bit RGBA, Image's layout.
    if (FAILED(factory->CreateFormatConverter(converter.out())) ||
        FAILED(converter->Initialize(frame.get(), GUID_WICPixelFormat32bppRGBA, WICBitmapDitherTypeNone, nullptr, 0,
                                     WICBitmapPaletteTypeCustom)))
        return std::nullopt;
    Image image;
    image.width = width;
    image.height = height;
    image.rgba.resize(std::size_t{width} * height * 4);
    // The stride is width*4 with no padding, so rows are packed back to back.
    if (FAILED(converter->CopyPixels(nullptr, width * 4, static_cast<UINT>(image.rgba.size()), image.rgba.data())))
        return std::nullopt;
    return image;
}

std::optional<std::vector<uint8_t>> encode_png(const Image& image) {
    if (image.width == 0 || image.height == 0 || image.rgba.size() != std::size_t{image.width} * image.height * 4)
        return std::nullopt;
    ComScope com;
    if (!com.usable()) return std::nullopt;
    ComPtr<IWICImagingFactory> factory;
    if (!make_factory(factory)) return std::nullopt;
    ComPtr<IStream> stream;
    // With TRUE, the stream owns its growing HGLOBAL and frees it when it is released.
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.out()))) return std::nullopt;
    ComPtr<IWICBitmapEncoder> encoder;
    if (FAILED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.out())) ||
        FAILED(encoder->Initialize(stream.get(), WICBitmapEncoderNoCache)))
        return std::nullopt;
    ComPtr<IWICBitmapFrameEncode> frame;
    // Initialize gets no encoder options.
    if (FAILED(encoder->CreateNewFrame(frame.out(), nullptr)) || FAILED(frame->Initialize(nullptr)) ||
        FAILED(frame->SetSize(image.width, image.height)))
        return std::nullopt;
    WICPixelFormatGUID format = GUID_WICPixelFormat32bppRGBA;
    if (FAILED(frame->SetPixelFormat(&format))) return std::nullopt;
    // The encoder may only take another layout (BGRA); then the pixels are
    // converted to it first.
    std::vector<uint8_t> pixels(image.rgba);
    // Only RGBA and BGRA are handled; any other layout the encoder picks fails the encode.
    if (!IsEqualGUID(format, GUID_WICPixelFormat32bppRGBA)) {
        if (!IsEqualGUID(format, GUID_WICPixelFormat32bppBGRA)) return std::nullopt;
        // Swapping bytes 0 and 2 turns RGBA into BGRA in the copy, so image itself is untouched.
        for (std::size_t at = 0; at + 3 < pixels.size(); at += 4) std::swap(pixels[at], pixels[at + 2]);
    }
    // The frame and then the encoder must commit before the stream holds a complete PNG.
    if (FAILED(frame->WritePixels(image.height, image.width * 4, static_cast<UINT>(pixels.size()), pixels.data())) ||
        FAILED(frame->Commit()) || FAILED(encoder->Commit()))
        return std::nullopt;
    HGLOBAL memory = nullptr;
    if (FAILED(GetHGlobalFromStream(stream.get(), &memory))) return std::nullopt;
    STATSTG stat{};
    if (FAILED(stream->Stat(&stat, STATFLAG_NONAME))) return std::nullopt;
    // The stream's size gives the encoded length, since the HGLOBAL may be larger than what was
    // written.
    const auto size = static_cast<std::size_t>(stat.cbSize.QuadPart);
    // The bytes are copied out while locked. The memory is freed later, with stream.
    const auto* bytes = static_cast<const uint8_t*>(GlobalLock(memory));
    if (!bytes) return std::nullopt;
    std::vector<uint8_t> out(bytes, bytes + size);
    GlobalUnlock(memory);
    return out;
}

}  // namespace velna::shell
