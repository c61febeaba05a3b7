#include "image.h"

#include <string.h>

namespace rfb {

Image &Image::operator=(const Image &other)
{
    if (this == &other)
        return *this;
    width = other.width;
    height = other.height;
    holder_ = other.holder_;
    if (holder_) {
        own_.clear();
        first_ = other.first_;
        stride_ = other.stride_;
    } else {
        own_ = other.own_;
        first_ = own_.data();
        stride_ = width;
    }
    return *this;
}

Image Image::View(const uint32_t *pixels, int width, int height, int stride, std::shared_ptr<const void> holder)
{
    Image image;
    image.width = width;
    image.height = height;
    image.first_ = pixels;
    image.stride_ = stride;
    image.holder_ = std::move(holder);
    return image;
}

void Image::Resize(int w, int h)
{
    holder_.reset();
    width = w;
    height = h;
    own_.assign(static_cast<size_t>(w) * h, 0);
    first_ = own_.data();
    stride_ = w;
}

} // namespace rfb
