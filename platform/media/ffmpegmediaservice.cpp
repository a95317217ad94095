#include "ffmpegmediaservice.h"

#include "core/audio/aheadinorder.h"
#include "core/audio/stretchcrew.h"
#include "core/audio/wavwriter.h"
#include "platform/media/handoff.h"

#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace kiv {

namespace {

// The demuxers of audio formats. Left out on purpose: playlists (hls, concat, ffconcat), image
// demuxers and everything else that could open another file or a network resource.
constexpr const char* kAudioDemuxers =
    "aac,ac3,aiff,amr,ape,asf,au,caf,eac3,flac,matroska,mov,mp3,mpc,mpc8,ogg,tta,w64,wav,wv";

// AAC-LC at 128 kbit/s: what the phone plays everywhere, small and clean for speech and music.
constexpr std::int64_t kM4aBitRate = 128000;

[[noreturn]] void fail(const QString& message) {
    throw MediaError(message);
}

// A failed allocation inside FFmpeg or of its objects: told apart from the file's own failures,
// so that the runs of an mp3 can give way to the one pass, which needs far less memory.
class OutOfMemory : public MediaError {
public:
    OutOfMemory() : MediaError(memoryFailureText()) {}
};

// A failure of an FFmpeg call with `code`: a failed allocation as such, whatever the call.
[[noreturn]] void failWith(int code, const QString& message) {
    if (code == AVERROR(ENOMEM))
        throw OutOfMemory();
    fail(message);
}

bool isOutOfMemory(const std::exception& error) {
    return dynamic_cast<const OutOfMemory*>(&error) || isMemoryFailure(error);
}

// Every entry of the service runs its work through this: a failed allocation, of memory or of a
// thread, leaves it as the service's own failure in Russian, not as the library's English.
template <typename Work> void asServiceFailure(Work&& work) {
    try {
        work();
    } catch (const MediaError&) {
        throw;
    } catch (const std::exception& error) {
        if (isMemoryFailure(error))
            throw OutOfMemory();
        throw;
    }
}

struct FormatInput {
    AVFormatContext* context = nullptr;
    ~FormatInput() { avformat_close_input(&context); }
};
struct CodecContext {
    AVCodecContext* context = nullptr;
    ~CodecContext() { avcodec_free_context(&context); }
};
struct Resampler {
    SwrContext* context = nullptr;
    ~Resampler() { swr_free(&context); }
};
struct Packet {
    AVPacket* packet = av_packet_alloc();
    Packet() {
        if (!packet)
            throw OutOfMemory();
    }
    ~Packet() { av_packet_free(&packet); }
};
struct Frame {
    AVFrame* frame = av_frame_alloc();
    Frame() {
        if (!frame)
            throw OutOfMemory();
    }
    ~Frame() { av_frame_free(&frame); }
};
struct Layout {
    AVChannelLayout layout{};
    ~Layout() { av_channel_layout_uninit(&layout); }
};

std::string fileUrl(const QString& path) {
    return "file:" + path.toStdString();
}

// Only an absolute path of an existing regular file reaches FFmpeg.
void checkLocalFile(const QString& path) {
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isAbsolute())
        fail(QStringLiteral("путь к файлу не полный"));
    if (!info.exists())
        fail(QStringLiteral("файл не найден"));
    if (!info.isFile())
        fail(QStringLiteral("это не обычный файл"));
}

void openInput(const QString& path, FormatInput& input) {
    checkLocalFile(path);
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", kAudioDemuxers, 0);
    const int opened = avformat_open_input(&input.context, fileUrl(path).c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) {
        if (opened == AVERROR(EACCES))
            fail(QStringLiteral("нет доступа к файлу"));
        failWith(opened, QStringLiteral("формат файла не распознан"));
    }
    if (const int found = avformat_find_stream_info(input.context, nullptr); found < 0)
        failWith(found, QStringLiteral("файл повреждён или обрезан"));
}

int audioStream(const FormatInput& input) {
    const int index = av_find_best_stream(input.context, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0)
        fail(QStringLiteral("в файле нет звуковой дорожки"));
    return index;
}

void openDecoder(const AVCodecParameters* parameters, CodecContext& decoder) {
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (!codec)
        fail(QStringLiteral("нет декодера для этого формата"));
    decoder.context = avcodec_alloc_context3(codec);
    if (!decoder.context)
        throw OutOfMemory();
    int opened = avcodec_parameters_to_context(decoder.context, parameters);
    if (opened >= 0)
        opened = avcodec_open2(decoder.context, codec, nullptr);
    if (opened < 0)
        failWith(opened, QStringLiteral("декодер не открылся"));
}

// What a decoding gave, counted as the ffmpeg program counts it: the frames that came out, and
// the decoder's refusals of a packet or of what was left of one.
struct Refusals {
    std::int64_t frames = 0;
    std::int64_t refused = 0;

    Refusals& operator+=(const Refusals& other) {
        frames += other.frames;
        refused += other.refused;
        return *this;
    }
    // Throws when more than two thirds of the decoder's answers were refusals (more than two for
    // every frame): the ffmpeg program's own bound (its -max_error_rate) between a file with a few
    // damaged frames and one whose format the decoder does not follow, such as a free-format mp3
    // above 320 kbit/s, of which it decodes a stray frame or two and calls it done.
    void check() const {
        if (refused > 2 * frames)
            fail(QStringLiteral(
                "большая часть файла не декодируется — формат не поддерживается или файл повреждён"));
    }
};

// Sends `packet` (none: the end of the stream) to `decoder` and hands the frames that come out
// to take(frame). Packets that the decoder refuses as invalid are skipped, as damaged frames in a
// file are, and counted in `counted`.
template <typename Take>
void decodePacket(AVCodecContext* decoder, const AVPacket* packet, Frame& frame, Take& take,
                  Refusals& counted) {
    const int sent = avcodec_send_packet(decoder, packet);
    if (packet && sent == AVERROR_INVALIDDATA)
        ++counted.refused;
    else if (packet && sent < 0)
        failWith(sent, QStringLiteral("звук не декодируется"));
    for (;;) {
        const int got = avcodec_receive_frame(decoder, frame.frame);
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
            return;
        if (got == AVERROR_INVALIDDATA) {
            ++counted.refused;
            continue;
        }
        if (got < 0)
            failWith(got, QStringLiteral("звук не декодируется"));
        ++counted.frames;
        take(*frame.frame);
        av_frame_unref(frame.frame);
    }
}

// The best audio stream of `path`, its packets and their decoding in one pass.
class Decoding {
public:
    explicit Decoding(const QString& path) {
        openInput(path, m_input);
        m_stream = audioStream(m_input);
        openDecoder(parameters(), m_decoder);
    }

    const AVCodecParameters* parameters() const { return m_input.context->streams[m_stream]->codecpar; }
    int sampleRate() const { return m_decoder.context->sample_rate; }
    int channels() const { return m_decoder.context->ch_layout.nb_channels; }

    // Hands every packet of the stream to each(packet), in file order.
    template <typename Each> void readPackets(Each&& each) {
        Packet packet;
        for (;;) {
            const int read = av_read_frame(m_input.context, packet.packet);
            if (read == AVERROR_EOF)
                return;
            if (read < 0)
                failWith(read, QStringLiteral("файл не читается до конца"));
            if (packet.packet->stream_index == m_stream)
                each(packet.packet);
            av_packet_unref(packet.packet);
        }
    }

    // Decodes the whole stream and hands every frame to take(frame); drained at the end. Fails
    // when the decoder refused most of the stream.
    template <typename Take> void run(Take&& take) {
        Frame frame;
        Refusals counted;
        readPackets(
            [&](const AVPacket* packet) { decodePacket(m_decoder.context, packet, frame, take, counted); });
        decodePacket(m_decoder.context, nullptr, frame, take, counted);
        counted.check();
    }

private:
    FormatInput m_input;
    int m_stream = -1;
    CodecContext m_decoder;
};

void defaultLayout(Layout& layout, int channels) {
    av_channel_layout_default(&layout.layout, channels);
}

// Turns decoded frames into planar float at one rate and channel count, remade when the input's
// format changes mid-stream. The old resampler's last few samples are dropped then, not drained:
// the ffmpeg program rebuilds its filters on such a change without flushing them, and a file
// that joins songs of other rates is decoded here as it decodes it.
class Conversion {
public:
    Conversion(int sampleRate, int channels) : m_rate(sampleRate), m_channels(channels) {
        defaultLayout(m_outLayout, channels);
        m_planes.resize(static_cast<std::size_t>(channels));
    }

    // Converts `frame` (none: drains) and hands the planes with their length to `deliver`.
    template <typename Emit> void convert(const AVFrame* frame, Emit&& deliver) {
        if (frame && !matches(*frame))
            remake(*frame);
        if (!m_swr.context)
            return;
        const int inCount = frame ? frame->nb_samples : 0;
        const int capacity = swr_get_out_samples(m_swr.context, inCount);
        if (capacity <= 0 && frame)
            return;
        reserve(std::max(capacity, 1));
        std::vector<std::uint8_t*> out(m_planes.size());
        for (std::size_t c = 0; c < m_planes.size(); ++c)
            out[c] = reinterpret_cast<std::uint8_t*>(m_planes[c].data());
        const int made =
            swr_convert(m_swr.context, out.data(), static_cast<int>(m_planes[0].size()),
                        frame ? const_cast<const std::uint8_t**>(frame->extended_data) : nullptr, inCount);
        if (made < 0)
            failWith(made, QStringLiteral("звук не пересчитывается"));
        if (made > 0)
            deliver(std::span<const std::vector<float>>(m_planes), made);
    }

    template <typename Emit> void drain(Emit&& deliver) {
        if (!m_swr.context)
            return;
        for (;;) {
            reserve(4096);
            std::vector<std::uint8_t*> out(m_planes.size());
            for (std::size_t c = 0; c < m_planes.size(); ++c)
                out[c] = reinterpret_cast<std::uint8_t*>(m_planes[c].data());
            const int made =
                swr_convert(m_swr.context, out.data(), static_cast<int>(m_planes[0].size()), nullptr, 0);
            if (made < 0)
                failWith(made, QStringLiteral("звук не пересчитывается"));
            if (made == 0)
                return;
            deliver(std::span<const std::vector<float>>(m_planes), made);
        }
    }

private:
    bool matches(const AVFrame& frame) const {
        return m_swr.context && frame.format == m_inFormat && frame.sample_rate == m_inRate &&
               av_channel_layout_compare(&frame.ch_layout, &m_inLayout.layout) == 0;
    }

    void remake(const AVFrame& frame) {
        swr_free(&m_swr.context);
        av_channel_layout_uninit(&m_inLayout.layout);
        if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame.ch_layout.nb_channels <= 0)
            defaultLayout(m_inLayout, std::max(frame.ch_layout.nb_channels, 1));
        else
            av_channel_layout_copy(&m_inLayout.layout, &frame.ch_layout);
        m_inFormat = frame.format;
        m_inRate = frame.sample_rate;
        int made = swr_alloc_set_opts2(&m_swr.context, &m_outLayout.layout, AV_SAMPLE_FMT_FLTP, m_rate,
                                       &m_inLayout.layout, static_cast<AVSampleFormat>(frame.format),
                                       frame.sample_rate, 0, nullptr);
        if (made >= 0)
            made = swr_init(m_swr.context);
        if (made < 0)
            failWith(made, QStringLiteral("звук не пересчитывается"));
    }

    void reserve(int frames) {
        if (m_planes[0].size() >= static_cast<std::size_t>(frames))
            return;
        for (std::vector<float>& plane : m_planes)
            plane.resize(static_cast<std::size_t>(frames));
    }

    int m_rate;
    int m_channels;
    Layout m_outLayout, m_inLayout;
    int m_inFormat = -1;
    int m_inRate = 0;
    Resampler m_swr;
    std::vector<std::vector<float>> m_planes;
};

// The writer's own message (a file error, a WAV that would pass 4 GB) as the service's.
template <typename Work> void asMediaError(Work&& work) {
    try {
        work();
    } catch (const MediaError&) {
        throw;
    } catch (const UserError& error) {
        throw MediaError(error.message());
    }
}

// The m4a being written. Once its file exists, the file goes with this object unless it was
// finished: also when the encoding's constructor throws, which runs no destructor of its own.
struct OutputFile {
    AVFormatContext* context = nullptr;
    QString createdPath;
    bool finished = false;
    ~OutputFile() {
        if (!context)
            return;
        if (context->pb)
            avio_closep(&context->pb);
        avformat_free_context(context);
        if (!finished && !createdPath.isEmpty())
            QFile::remove(createdPath);
    }
};
struct Fifo {
    AVAudioFifo* fifo = nullptr;
    ~Fifo() {
        if (fifo)
            av_audio_fifo_free(fifo);
    }
};

class AacEncoding {
public:
    AacEncoding(const QString& output, int sampleRate, int channels) {
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!codec)
            fail(QStringLiteral("нет кодировщика AAC"));
        if (!acceptsRate(codec, sampleRate))
            fail(QStringLiteral("кодировщик AAC не принимает %1 Гц").arg(sampleRate));
        if (channels < 1 || channels > 8)
            fail(QStringLiteral("кодировщик AAC не принимает %1 кан.").arg(channels));
        if (const int made = avformat_alloc_output_context2(&m_file.context, nullptr, "ipod", nullptr);
            made < 0 || !m_file.context)
            failWith(made, QStringLiteral("не удалось начать файл m4a"));
        m_encoder.context = avcodec_alloc_context3(codec);
        if (!m_encoder.context)
            throw OutOfMemory();
        AVCodecContext* encoder = m_encoder.context;
        encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
        encoder->sample_rate = sampleRate;
        av_channel_layout_default(&encoder->ch_layout, channels);
        encoder->bit_rate = kM4aBitRate;
        encoder->profile = FF_PROFILE_AAC_LOW;
        encoder->time_base = AVRational{1, sampleRate};
        if (m_file.context->oformat->flags & AVFMT_GLOBALHEADER)
            encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (const int opened = avcodec_open2(encoder, codec, nullptr); opened < 0)
            failWith(opened, QStringLiteral("кодировщик AAC не открылся"));
        m_stream = avformat_new_stream(m_file.context, nullptr);
        if (!m_stream)
            throw OutOfMemory();
        if (const int copied = avcodec_parameters_from_context(m_stream->codecpar, encoder); copied < 0)
            failWith(copied, QStringLiteral("не удалось начать файл m4a"));
        m_stream->time_base = encoder->time_base;
        AVDictionary* options = nullptr;
        av_dict_set(&options, "protocol_whitelist", "file", 0);
        const int opened =
            avio_open2(&m_file.context->pb, fileUrl(output).c_str(), AVIO_FLAG_WRITE, nullptr, &options);
        av_dict_free(&options);
        if (opened < 0)
            failWith(opened, QStringLiteral("не удалось создать файл m4a"));
        m_file.createdPath = output;
        // The header is sent to the file at once, so that a file that cannot be written fails here
        // rather than after the whole encoding.
        if (const int written = avformat_write_header(m_file.context, nullptr); written < 0)
            failWith(written, QStringLiteral("не удалось записать файл m4a"));
        avio_flush(m_file.context->pb);
        if (m_file.context->pb->error < 0)
            fail(QStringLiteral("не удалось записать файл m4a"));
        m_frameSize = encoder->frame_size > 0 ? encoder->frame_size : 1024;
        m_fifo.fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, channels, m_frameSize * 4);
        if (!m_fifo.fifo)
            throw OutOfMemory();
    }

    void add(std::span<const std::vector<float>> planes, int count) {
        std::vector<void*> data(planes.size());
        for (std::size_t c = 0; c < planes.size(); ++c)
            data[c] = const_cast<float*>(planes[c].data());
        if (av_audio_fifo_write(m_fifo.fifo, data.data(), count) < count)
            throw OutOfMemory();
        while (av_audio_fifo_size(m_fifo.fifo) >= m_frameSize)
            encodeFromFifo(m_frameSize);
    }

    void finish() {
        if (const int rest = av_audio_fifo_size(m_fifo.fifo); rest > 0)
            encodeFromFifo(rest);
        send(nullptr);
        if (av_write_trailer(m_file.context) < 0)
            fail(QStringLiteral("не удалось записать файл m4a"));
        if (avio_closep(&m_file.context->pb) < 0)
            fail(QStringLiteral("не удалось записать файл m4a"));
        m_file.finished = true;
    }

private:
    static bool acceptsRate(const AVCodec* codec, int rate) {
        if (!codec->supported_samplerates)
            return true;
        for (const int* r = codec->supported_samplerates; *r; ++r)
            if (*r == rate)
                return true;
        return false;
    }

    void encodeFromFifo(int count) {
        Frame frame;
        AVFrame* f = frame.frame;
        const bool padded =
            count < m_frameSize && !(m_encoder.context->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME);
        f->nb_samples = padded ? m_frameSize : count;
        f->format = AV_SAMPLE_FMT_FLTP;
        f->sample_rate = m_encoder.context->sample_rate;
        av_channel_layout_copy(&f->ch_layout, &m_encoder.context->ch_layout);
        if (av_frame_get_buffer(f, 0) < 0)
            throw OutOfMemory();
        if (padded)
            av_samples_set_silence(f->extended_data, 0, f->nb_samples, f->ch_layout.nb_channels,
                                   AV_SAMPLE_FMT_FLTP);
        if (av_audio_fifo_read(m_fifo.fifo, reinterpret_cast<void**>(f->extended_data), count) < count)
            fail(QStringLiteral("звук не кодируется"));
        f->pts = m_nextPts;
        m_nextPts += count;
        send(f);
    }

    void send(const AVFrame* frame) {
        if (const int sent = avcodec_send_frame(m_encoder.context, frame); sent < 0)
            failWith(sent, QStringLiteral("звук не кодируется"));
        Packet packet;
        for (;;) {
            const int got = avcodec_receive_packet(m_encoder.context, packet.packet);
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
                return;
            if (got < 0)
                failWith(got, QStringLiteral("звук не кодируется"));
            av_packet_rescale_ts(packet.packet, m_encoder.context->time_base, m_stream->time_base);
            packet.packet->stream_index = m_stream->index;
            if (const int written = av_interleaved_write_frame(m_file.context, packet.packet); written < 0)
                failWith(written, QStringLiteral("не удалось записать файл m4a"));
        }
    }

    OutputFile m_file;
    CodecContext m_encoder;
    AVStream* m_stream = nullptr;
    Fifo m_fifo;
    int m_frameSize = 1024;
    std::int64_t m_nextPts = 0;
};

} // namespace

FfmpegMediaService::FfmpegMediaService() {
    av_log_set_level(AV_LOG_QUIET);
}

namespace {

// The samples that the decoder drops from a packet as the encoder's delay and padding (the
// gapless side data of an mp3's LAME header): the length counts what is heard.
std::int64_t skippedSamples(const AVPacket& packet) {
    std::size_t size = 0;
    const std::uint8_t* data = av_packet_get_side_data(&packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
    if (!data || size < 8)
        return 0;
    const auto le32 = [](const std::uint8_t* at) {
        return std::int64_t{at[0]} | std::int64_t{at[1]} << 8 | std::int64_t{at[2]} << 16 |
               std::int64_t{at[3]} << 24;
    };
    return le32(data) + le32(data + 4);
}

// Whether `packet` can hold sound. The MPEG audio parser hands whatever follows the last frame
// (zeros a cutter left, say) over as one more packet with a frame's duration, which the decoder
// then refuses; a real frame begins with the 11 set bits of its sync word.
bool holdsFrame(AVCodecID codec, const AVPacket& packet) {
    if (codec != AV_CODEC_ID_MP1 && codec != AV_CODEC_ID_MP2 && codec != AV_CODEC_ID_MP3)
        return true;
    return packet.size >= 4 && packet.data[0] == 0xFF && (packet.data[1] & 0xE0) == 0xE0;
}

// The length of stream `index` in microseconds as its packets say, by reading them all without
// decoding (a 10-minute mp3 takes tens of milliseconds); 0 when they carry no durations or the
// file cannot be read to its end.
std::int64_t packetLengthUs(FormatInput& input, int index) {
    const AVStream* stream = input.context->streams[index];
    const AVCodecID codec = stream->codecpar->codec_id;
    const int sampleRate = stream->codecpar->sample_rate;
    std::int64_t duration = 0;
    std::int64_t skipped = 0;
    Packet packet;
    for (;;) {
        const int read = av_read_frame(input.context, packet.packet);
        if (read == AVERROR_EOF)
            break;
        if (read < 0)
            return 0;
        if (packet.packet->stream_index == index && holdsFrame(codec, *packet.packet)) {
            duration += std::max<std::int64_t>(packet.packet->duration, 0);
            skipped += skippedSamples(*packet.packet);
        }
        av_packet_unref(packet.packet);
    }
    std::int64_t us = av_rescale_q(duration, stream->time_base, AV_TIME_BASE_Q);
    if (sampleRate > 0)
        us -= av_rescale(skipped, AV_TIME_BASE, sampleRate);
    return std::max<std::int64_t>(us, 0);
}

// The file's length where FFmpeg read it (an index, a header, the last timestamp). Where it only
// divided the file's size by the bit rate, as it does for an mp3 without a Xing header or one with
// junk after its frames, the guess can be three times the real length, so the packets are counted
// instead.
std::int64_t probedLengthUs(FormatInput& input, int index) {
    if (input.context->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE)
        return packetLengthUs(input, index);
    return input.context->duration == AV_NOPTS_VALUE ? 0 : std::max<std::int64_t>(input.context->duration, 0);
}

} // namespace

MediaInfo FfmpegMediaService::probeSync(const QString& path) {
    FormatInput input;
    openInput(path, input);
    const int index = audioStream(input);
    const AVCodecParameters* parameters = input.context->streams[index]->codecpar;
    MediaInfo info;
    info.durationUs = probedLengthUs(input, index);
    info.sampleRate = parameters->sample_rate;
    info.channels = parameters->ch_layout.nb_channels;
    info.bitRate = input.context->bit_rate > 0 ? input.context->bit_rate
                                               : std::max<std::int64_t>(parameters->bit_rate, 0);
    info.format = QString::fromUtf8(input.context->iformat->name);
    return info;
}

namespace {

// The hand-off between a file's reading and the work on what it read: blocks of 16384 samples
// per channel (0.37 s at 44.1 kHz), a few of them queued, so that the threads meet rarely, the
// writes are large and the buffers stay well under a megabyte each.
constexpr std::size_t kSamplesPerBlock = 16384;
constexpr std::size_t kQueuedBlocks = 8;

using Planes = std::vector<std::vector<float>>;

// Decodes `decoding` through `conversion` on a thread of its own, running ahead, and hands the
// samples in order to take(planes, count) here, in blocks of kSamplesPerBlock (the last one
// shorter).
template <typename Take>
void decodeAhead(Decoding& decoding, Conversion& conversion, int channels, Take&& take) {
    auto read = [&](const auto& push) {
        Planes block;
        auto empty = [&] {
            block.resize(static_cast<std::size_t>(channels));
            for (std::vector<float>& plane : block) {
                plane.clear();
                plane.reserve(2 * kSamplesPerBlock);
            }
        };
        empty();
        auto keep = [&](std::span<const std::vector<float>> planes, int frames) {
            for (std::size_t c = 0; c < block.size(); ++c)
                block[c].insert(block[c].end(), planes[c].begin(), planes[c].begin() + frames);
            if (block[0].size() >= kSamplesPerBlock) {
                block = push(std::move(block));
                empty();
            }
        };
        decoding.run([&](const AVFrame& frame) { conversion.convert(&frame, keep); });
        conversion.drain(keep);
        if (!block[0].empty())
            push(std::move(block));
    };
    handOff<Planes>(kQueuedBlocks, read,
                    [&](const Planes& block) { take(block, static_cast<int>(block[0].size())); });
}

// An mp3 decoded in runs of packets on several threads, each run by a decoder of its own, and
// written in order. A decoder's state at a frame (the bit reservoir of up to 511 bytes of earlier
// frames, the overlap of the last granule, the synthesis filter's last 512 samples) comes from
// the frames shortly before it, so a run's decoder starts on a lead of the packets before the run,
// whose samples are dropped. The lead is counted in frames that gave samples: a packet that the
// decoder refuses (junk, a tag glued to a frame, damage) feeds none of that state, however many
// bytes it has. That the run then decodes as the file's one decoder does is checked, not assumed:
// the lead's last kComparedFrames frames that gave samples must be the very packets, with the very
// samples, that the run before gave last. Anything else ends the attempt (RunsDiffer): too few
// frames to compare, a lead that fails to decode, a sample rate other than the file's (the one
// pass resamples across such a change with one resampler, which runs cannot). A change of the
// channel layout keeps the runs: at the decoder's own rate the conversion only remixes each frame
// on its own, keeping nothing from one frame to the next, so a run's conversion made afresh gives
// what the one pass's gives.
struct RunsDiffer {};

constexpr std::size_t kComparedFrames = 2;
// The frames compared are looked for among the last packets before a boundary only, on both of its
// sides alike, so that a run copies the samples of a few packets, not of all; where these gave too
// few samples the check fails, and the one pass decodes the file.
constexpr std::int64_t kComparedPackets = 16;

struct PacketList {
    std::vector<AVPacket*> packets;
    ~PacketList() {
        for (AVPacket*& packet : packets)
            av_packet_free(&packet);
    }
};

// The samples that one packet gave, all channels one after the other, with the packet's index.
struct PacketSamples {
    std::int64_t packet = -1;
    std::vector<float> samples;
    bool operator==(const PacketSamples&) const = default;
};

// The last kComparedFrames packets that gave samples, oldest first; their buffers are reused.
class LastFrames {
public:
    void add(std::int64_t packet, const AVFrame& frame) {
        if (m_frames.empty() || m_frames.back().packet != packet) {
            if (m_frames.size() == kComparedFrames) {
                std::rotate(m_frames.begin(), m_frames.begin() + 1, m_frames.end());
                m_frames.back().samples.clear();
            } else {
                m_frames.emplace_back();
            }
            m_frames.back().packet = packet;
        }
        std::vector<float>& into = m_frames.back().samples;
        for (int c = 0; c < frame.ch_layout.nb_channels; ++c) {
            const auto* samples = reinterpret_cast<const float*>(frame.extended_data[c]);
            into.insert(into.end(), samples, samples + frame.nb_samples);
        }
    }
    const std::vector<PacketSamples>& frames() const { return m_frames; }
    void clear() { m_frames.clear(); }

private:
    std::vector<PacketSamples> m_frames;
};

// One run's part of the WAV, with what the check needs: the last frames that gave samples before
// the run (in its own decoder) and of all it decoded.
struct DecodedRun {
    std::vector<char> bytes;
    Refusals counted; // of the run's own packets, not of its lead
    std::vector<PacketSamples> beforeRun, last;
    bool fromStart = false; // the lead begins at the stream's first packet: the one pass's decoder
    std::vector<char> frameBytes;
};

// Where a run starting at packet `first` begins its lead, judged by the packets' sizes alone:
// as many packets as the lead needs frames and bytes. Packets that give no samples make it short.
std::int64_t leadGuess(const std::vector<AVPacket*>& packets, std::int64_t first,
                       const FfmpegMediaService::Mp3Runs& runs) {
    std::int64_t from = first;
    for (std::int64_t frames = 0, bytes = 0; from > 0 && (frames < runs.leadFrames || bytes < runs.leadBytes);
         ++frames)
        bytes += packets[size_t(--from)]->size;
    return from;
}

void decodeRun(const AVCodecParameters* parameters, const PacketList& list, std::int64_t first,
               std::int64_t stop, const FfmpegMediaService::Mp3Runs& runs, int rate, int channels,
               DecodedRun& run) {
    const auto& packets = list.packets;
    const auto checked = [rate](const AVFrame& decoded) {
        if (decoded.format != AV_SAMPLE_FMT_FLTP || decoded.sample_rate != rate)
            throw RunsDiffer{};
    };
    LastFrames last;
    CodecContext decoder;
    Refusals inLead; // the lead's refusals are the run before's to count
    // The lead: decoded, and started again further back while the frames that gave samples in it
    // fall short of the frames and bytes asked (a stretch of junk or tags before the run).
    for (std::int64_t from = leadGuess(packets, first, runs);;) {
        avcodec_free_context(&decoder.context);
        openDecoder(parameters, decoder);
        last.clear();
        Frame frame;
        std::int64_t frames = 0, bytes = 0;
        for (std::int64_t i = from; i < first; ++i) {
            bool gave = false;
            auto take = [&](const AVFrame& decoded) {
                checked(decoded);
                if (decoded.nb_samples > 0) {
                    if (i >= first - kComparedPackets)
                        last.add(i, decoded);
                    gave = true;
                }
            };
            // The lead's decoder lacks the frames before it, so its failures are not the file's.
            try {
                decodePacket(decoder.context, packets[size_t(i)], frame, take, inLead);
            } catch (const MediaError&) {
                throw RunsDiffer{};
            }
            frames += gave ? 1 : 0;
            bytes += gave ? packets[size_t(i)]->size : 0;
        }
        if (from == 0 || (frames >= runs.leadFrames && bytes >= runs.leadBytes)) {
            run.fromStart = from == 0;
            break;
        }
        from = std::max<std::int64_t>(0, from - std::max<std::int64_t>(first - from, 1));
    }
    run.beforeRun = last.frames();

    Conversion conversion(rate, channels);
    run.bytes.clear();
    run.bytes.reserve(size_t(stop - first) * size_t(std::max(parameters->frame_size, 1152)) *
                      size_t(channels) * 2);
    auto encode = [&](std::span<const std::vector<float>> planes, int frames) {
        WavWriter::encodeFrames(planes, 0, frames, run.frameBytes);
        run.bytes.insert(run.bytes.end(), run.frameBytes.begin(), run.frameBytes.end());
    };
    Frame frame;
    run.counted = {};
    const bool end = stop == std::int64_t(packets.size());
    for (std::int64_t i = first; i < stop + (end ? 1 : 0); ++i) {
        auto take = [&](const AVFrame& decoded) {
            checked(decoded);
            if (decoded.nb_samples > 0 && i >= stop - kComparedPackets)
                last.add(i, decoded);
            conversion.convert(&decoded, encode);
        };
        decodePacket(decoder.context, i < stop ? packets[size_t(i)] : nullptr, frame, take, run.counted);
    }
    conversion.drain(encode);
    run.last = last.frames();
}

// Whether `run` continues the runs before it as the one pass would: the frames before it that
// gave samples, in its own decoder, are the ones that the run before gave last, and there are
// enough of them; a lead from the stream's start is the one pass's own decoding.
bool continues(const DecodedRun& run, const std::vector<PacketSamples>& before) {
    return run.beforeRun == before && (run.fromStart || run.beforeRun.size() == kComparedFrames);
}

// The split decoding into `output`, as the one pass would write it; throws RunsDiffer when it
// cannot be, and then leaves no file. Holding every packet of the file, and a run's samples for
// each thread, it needs several times the memory of the one pass: where that fails, it fails as
// OutOfMemory (or as a failed allocation or thread start of the library), and leaves no file.
void convertMp3InRuns(Decoding& decoding, const QString& output, int rate, int channels,
                      const FfmpegMediaService::Mp3Runs& runs, int threads) {
    PacketList list;
    decoding.readPackets([&](const AVPacket* packet) {
        list.packets.push_back(av_packet_clone(packet));
        if (!list.packets.back())
            throw OutOfMemory();
    });
    const auto count = std::int64_t(list.packets.size());
    const std::int64_t per = std::max(1, runs.packets);
    std::optional<WavWriter> writer;
    try {
        asMediaError([&] { writer.emplace(WavWriter::open(output, channels, rate)); });
        std::vector<PacketSamples> before; // the last frames of the runs written
        Refusals counted;
        makeAheadInOrder<DecodedRun>(
            std::max<std::int64_t>((count + per - 1) / per, 1), threads,
            [&](std::int64_t r, DecodedRun& run) {
                decodeRun(decoding.parameters(), list, r * per, std::min(count, (r + 1) * per), runs, rate,
                          channels, run);
            },
            [&](std::int64_t r, const DecodedRun& run) {
                if (r > 0 && !continues(run, before))
                    throw RunsDiffer{};
                before = run.last;
                counted += run.counted;
                asMediaError([&] { writer->writeEncoded(run.bytes); });
            });
        counted.check();
        asMediaError([&] { writer->close(); });
    } catch (...) {
        if (writer)
            writer->abort();
        throw;
    }
}

void convertWav(const QString& input, const QString& output, std::optional<int> sampleRate,
                std::optional<int> channels, const FfmpegMediaService::Mp3Runs& runs) {
    std::optional<Decoding> decoding(std::in_place, input);
    const int rate = sampleRate.value_or(decoding->sampleRate());
    const int count = channels.value_or(decoding->channels());
    if (rate <= 0 || count <= 0)
        fail(QStringLiteral("у звука нет частоты или каналов"));
    // Runs only where the conversion keeps no samples between frames: at the decoder's own rate.
    const int threads = runs.threads > 0 ? runs.threads : StretchCrew::usableCores();
    if (threads > 1 && decoding->parameters()->codec_id == AV_CODEC_ID_MP3 &&
        rate == decoding->sampleRate()) {
        try {
            convertMp3InRuns(*decoding, output, rate, count, runs, threads);
            return;
        } catch (const RunsDiffer&) {
        } catch (const std::exception& error) {
            // The memory that the runs held is free again here: the one pass may fit where they did not.
            if (!isOutOfMemory(error))
                throw;
        }
        decoding.emplace(input); // and once more in one pass
    }
    Conversion conversion(rate, count);
    std::optional<WavWriter> writer;
    try {
        asMediaError([&] { writer.emplace(WavWriter::open(output, count, rate)); });
        decodeAhead(*decoding, conversion, count, [&](const Planes& block, int frames) {
            asMediaError([&] { writer->writeFrames(block, 0, frames); });
        });
        asMediaError([&] { writer->close(); });
    } catch (...) {
        if (writer)
            writer->abort();
        throw;
    }
}

void convertM4a(const QString& input, const QString& output) {
    Decoding decoding(input);
    const int rate = decoding.sampleRate();
    const int count = decoding.channels();
    AacEncoding encoding(output, rate, count);
    Conversion conversion(rate, count);
    // The encoder, nearly all of the work, runs here while the reading runs ahead.
    decodeAhead(decoding, conversion, count,
                [&](const Planes& block, int frames) { encoding.add(block, frames); });
    encoding.finish();
}

} // namespace

void FfmpegMediaService::convertToWavSync(const QString& input, const QString& output,
                                          std::optional<int> sampleRate, std::optional<int> channels) {
    convertToWavSync(input, output, sampleRate, channels, Mp3Runs{});
}

void FfmpegMediaService::convertToWavSync(const QString& input, const QString& output,
                                          std::optional<int> sampleRate, std::optional<int> channels,
                                          const Mp3Runs& runs) {
    asServiceFailure([&] { convertWav(input, output, sampleRate, channels, runs); });
}

void FfmpegMediaService::convertToM4aSync(const QString& input, const QString& output) {
    asServiceFailure([&] { convertM4a(input, output); });
}

namespace {

// What a call on the thread pool gives back: its failure travels as a value, since QtConcurrent
// would wrap any exception that is not a QException beyond recognition.
struct Outcome {
    MediaInfo info;
    std::exception_ptr error;
};

template <typename Work> Outcome captured(Work work) {
    Outcome outcome;
    try {
        asServiceFailure([&] { work(outcome); });
    } catch (...) {
        outcome.error = std::current_exception();
    }
    return outcome;
}

QCoro::Task<Outcome> offTheLoop(std::function<void(Outcome&)> work) {
    QFuture<Outcome> running = QtConcurrent::run([work] { return captured(work); });
    Outcome outcome = co_await running;
    co_return outcome;
}

} // namespace

QCoro::Task<MediaInfo> FfmpegMediaService::probe(QString path) {
    QCoro::Task<Outcome> probing = offTheLoop([path](Outcome& outcome) { outcome.info = probeSync(path); });
    const Outcome outcome = co_await probing;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return outcome.info;
}

QCoro::Task<QString> FfmpegMediaService::convertToWav(QString input, QString output,
                                                      std::optional<int> sampleRate,
                                                      std::optional<int> channels) {
    QCoro::Task<Outcome> converting = offTheLoop([input, output, sampleRate, channels](Outcome&) {
        convertToWavSync(input, output, sampleRate, channels);
    });
    const Outcome outcome = co_await converting;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return output;
}

QCoro::Task<QString> FfmpegMediaService::convertToM4a(QString input, QString output) {
    QCoro::Task<Outcome> converting =
        offTheLoop([input, output](Outcome&) { convertToM4aSync(input, output); });
    const Outcome outcome = co_await converting;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return output;
}

} // namespace kiv
