#include "transport/lv_stream_parser.h"

#include <algorithm>
#include <string>

namespace tarn::liveview {

void LvStreamParser::append(std::span<const std::uint8_t> bytes) {
    // While nothing waits in buffer_, large messages go straight into buffers of their own.
    while (!bytes.empty()) {
        if (largeTotal_ != 0) {
            const std::size_t take = std::min(bytes.size(), largeTotal_ - large_.size());
            large_.insert(large_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
            bytes = bytes.subspan(take);
            if (large_.size() < largeTotal_) return;
            readyBytes_ += large_.size();
            ready_.push_back(std::move(large_));
            large_ = LvBytes();
            largeTotal_ = 0;
            continue;
        }
        if (start_ != buffer_.size()) break;
        // A header that fails its checks is left to next(), which reports it.
        auto total = checkHeader(bytes.data(), bytes.size());
        if (!total || !*total || **total < kLargeMessage) break;
        startLarge(**total);
    }
    if (bytes.empty()) return;
    // Drop the consumed front only when it outweighs what is left, so the
    // copy is paid for by the bytes consumed since the last one.
    if (start_ > 0 && start_ >= buffer_.size() - start_) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

LvWireResult<std::optional<std::size_t>> LvStreamParser::checkHeader(const std::uint8_t* p, std::size_t n) const {
    if (n >= 1 && p[0] != 'L') return unexpected(LvWireError::badMagic());
    if (n >= 2 && p[1] != 'V') return unexpected(LvWireError::badMagic());
    if (n >= 3 && p[2] != kLvProtocolVersion) return unexpected(LvWireError::unsupportedVersion(p[2]));
    if (n < 4) return std::optional<std::size_t>();

    auto type = lvMessageTypeFromByte(p[3]);
    if (!type) return unexpected(LvWireError::unknownType(p[3]));
    if (!authenticated) {
        switch (*type) {
        case LvMessageType::open:
        case LvMessageType::hubHello:
        case LvMessageType::clientHello:
        case LvMessageType::kick:
        case LvMessageType::bye: break;
        default:
            return unexpected(
                LvWireError::malformed("Zpráva " + std::string(lvCaseName(*type)) + " před ověřením průkazu"));
        }
    } else if (*type == LvMessageType::frame && !framesAllowed) {
        return unexpected(LvWireError::malformed("Video rámec od protistrany, která nevysílá"));
    }
    if (n < kLvEnvelopeHeaderSize) return std::optional<std::size_t>();

    std::uint32_t length =
        (std::uint32_t{p[4]} << 24) | (std::uint32_t{p[5]} << 16) | (std::uint32_t{p[6]} << 8) | p[7];
    std::uint32_t limit = lvBodyLimit(*type);
    if (!authenticated && limit > kLvUnauthenticatedBodyLimit) limit = kLvUnauthenticatedBodyLimit;
    if (length > limit) return unexpected(LvWireError::bodyTooLarge(lvWireValue(*type), length));
    return std::optional<std::size_t>(kLvEnvelopeHeaderSize + length);
}

void LvStreamParser::startLarge(std::size_t total) {
    if (spare_) {
        std::lock_guard lock(spare_->mutex);
        large_.swap(spare_->bytes);
    }
    large_.clear();
    large_.reserve(total);
    largeTotal_ = total;
}

std::shared_ptr<const LvBytes> LvStreamParser::share(LvBytes message) {
    // The buffer comes back only while this parser lives, and only one of a modest size.
    auto giveBack = [spare = std::weak_ptr<Spare>(spare_)](const LvBytes* bytes) {
        std::unique_ptr<LvBytes> owned(const_cast<LvBytes*>(bytes)); // NOLINT(cppcoreguidelines-pro-type-const-cast)
        if (owned->capacity() > kKeptCapacity) return;
        if (auto to = spare.lock()) {
            std::lock_guard lock(to->mutex);
            if (to->bytes.capacity() < owned->capacity()) to->bytes.swap(*owned);
        }
    };
    return std::shared_ptr<const LvBytes>(new LvBytes(std::move(message)), std::move(giveBack));
}

std::size_t LvStreamParser::spareCapacity() const {
    if (!spare_) return 0;
    std::lock_guard lock(spare_->mutex);
    return spare_->bytes.capacity();
}

void LvStreamParser::consume(std::size_t n) {
    start_ += n;
    if (start_ == buffer_.size()) {
        // An emptied buffer keeps a modest allocation for the next message
        // (video arrives message after message) and releases a large one.
        if (buffer_.capacity() > kKeptCapacity)
            LvBytes().swap(buffer_);
        else
            buffer_.clear();
        start_ = 0;
    }
}

LvWireResult<std::optional<LvEnvelope>> LvStreamParser::next() {
    if (!ready_.empty() || largeTotal_ != 0) {
        LvBytes& message = ready_.empty() ? large_ : ready_.front();
        // The gates are checked again: they may have closed while the body arrived.
        auto total = checkHeader(message.data(), message.size());
        if (!total) return unexpected(total.error());
        if (ready_.empty()) return std::optional<LvEnvelope>(); // still arriving
        LvEnvelope e;
        e.type = *lvMessageTypeFromByte(message[3]);
        readyBytes_ -= message.size();
        const std::size_t size = message.size();
        auto buffer = share(std::move(message));
        ready_.pop_front();
        e.body = LvSharedBytes(buffer, kLvEnvelopeHeaderSize, size - kLvEnvelopeHeaderSize);
        e.raw = LvSharedBytes(std::move(buffer), 0, size);
        return std::optional<LvEnvelope>(std::move(e));
    }

    const std::uint8_t* p = buffer_.data() + start_;
    const std::size_t n = buffer_.size() - start_;
    auto total = checkHeader(p, n);
    if (!total) return unexpected(total.error());
    if (!*total) return std::optional<LvEnvelope>();
    if (n < **total) {
        if (**total >= kLargeMessage) {
            // What follows goes straight into the message's own buffer.
            startLarge(**total);
            large_.assign(p, p + n);
            consume(n);
        }
        return std::optional<LvEnvelope>();
    }

    LvEnvelope e;
    e.type = *lvMessageTypeFromByte(p[3]);
    auto buffer = std::make_shared<const LvBytes>(p, p + **total);
    e.body = LvSharedBytes(buffer, kLvEnvelopeHeaderSize, **total - kLvEnvelopeHeaderSize);
    e.raw = LvSharedBytes(std::move(buffer), 0, **total);
    consume(**total);
    return std::optional<LvEnvelope>(std::move(e));
}

} // namespace tarn::liveview
