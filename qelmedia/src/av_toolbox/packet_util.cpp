/*
 * Makes packets whose record comes from the library's allocator and is handed out in a shared
 * pointer that ends in av_packet_free. ClonePacket shares the data of a reference-counted source,
 * while NewPacketFromBuf copies raw bytes into a buffer the packet owns.
 */
#include "av_toolbox/packet_util.h"

#include <cstring>
#include <new>

#include "llog/llog.h"

namespace tav {

const std::map<NaluStartPrefixType, int> kNaluStartPrefixLength = {
    {NALU_START_CODE_3, 3}, {NALU_START_CODE_4, 4}, {NALU_LENGTH_PREFIX_4, 4}};

// Keys are bare type values, so a NAL header byte is masked first: 0x65 & 0x1f is 5, an IDR slice.
// Types such as 0 or 13 have no entry.
const std::map<uint8_t, NaluType> kNaluTypeTable = {
    {1, NALU_TYPE_SLICE}, {2, NALU_TYPE_DPA}, {3, NALU_TYPE_DPB},    {4, NALU_TYPE_DPC},
    {5, NALU_TYPE_IDR},   {6, NALU_TYPE_SEI}, {7, NALU_TYPE_SPS},    {8, NALU_TYPE_PPS},
    {9, NALU_TYPE_AUD},   {10, NALU_TYPE_EOSEQ}, {11, NALU_TYPE_EOSTREAM}, {12, NALU_TYPE_FILL}};

namespace {

// av_packet_free releases the data reference and frees the record with the
// library's allocator, so records are made with it too.
AVPacket* AllocPacketRecord() {
  void* memory = av_mallocz(sizeof(QELPacket));
  if (!memory) return nullptr;
  QELPacket* packet = new (memory) QELPacket();
  // The fields av_init_packet would set to non-zero values.
  packet->pts = AV_NOPTS_VALUE;
  packet->dts = AV_NOPTS_VALUE;
  packet->pos = -1;
  packet->time_base = AVRational{0, 1};
  return packet;
}

void FreePacket(AVPacket* packet) { av_packet_free(&packet); }

}  // namespace

std::shared_ptr<QELPacket> NewPacket() {
  auto* packet = static_cast<QELPacket*>(AllocPacketRecord());
  LLOG_CHECK(packet != nullptr) << "malloc AVPacket return nullptr";
  return std::shared_ptr<QELPacket>(packet, [](QELPacket* p) { FreePacket(p); });
}

std::shared_ptr<AVPacket> ClonePacket(const std::shared_ptr<AVPacket>& src) {
  if (!src) return nullptr;
  AVPacket* packet = AllocPacketRecord();
  LLOG_CHECK(packet != nullptr) << "malloc AVPacket return nullptr";
  if (av_packet_ref(packet, src.get()) < 0) {
    FreePacket(packet);
    return nullptr;
  }
  return std::shared_ptr<AVPacket>(packet, FreePacket);
}

std::shared_ptr<QELPacket> NewPacketFromBuf(const uint8_t* data, int size, int64_t pts, int64_t dts, bool keyFrame,
                                            int streamIndex) {
  auto pkt = NewPacket();
  LLOG_CHECK(pkt != nullptr);
  // A negative size would wrap around in the allocation below.
  LLOG_CHECK(size >= 0 && (size == 0 || data != nullptr));
  // The library's readers may run past the end of the data, so zeroed padding follows it;
  // pkt->size leaves the padding out, so 100 bytes in still gives size 100.
  AVBufferRef* buf = av_buffer_alloc(static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE);
  LLOG_CHECK(buf != nullptr);
  std::memset(buf->data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  // Size 0 may come with a null pointer, which memcpy must not get.
  if (size > 0) std::memcpy(buf->data, data, static_cast<size_t>(size));
  pkt->buf = buf;
  pkt->data = buf->data;
  pkt->size = size;
  pkt->pts = pts;
  pkt->dts = dts;
  pkt->flags = keyFrame ? AV_PKT_FLAG_KEY : 0;
  pkt->stream_index = streamIndex;
  return pkt;
}

}  // namespace tav
