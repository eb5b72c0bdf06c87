// What one simulated board keeps of the traffic it received: its partitions
// (every byte that reached one) and the transcript of its transfers.
// Written by the board's link thread and the bus, read by tests at any time;
// it has a lock of its own and takes no other lock under it.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "imageformat/block_layout.h"
#include "sim/sim_board.h"

namespace sim {

class BoardRecord {
 public:
  explicit BoardRecord(bool keepBytes) : keepBytes_(keepBytes) {}

  // The image stream in progress: a frame's image, raw data after a packet, a download.
  void StartImage(std::uint64_t expectedBytes);
  void AddImage(const void* data, std::size_t bytes);
  // The staged image becomes partition `name` (replacing what it held).
  void StoreImage(const std::string& name);
  void DropImage();
  // The staged image becomes the fastboot download buffer.
  void KeepDownload();
  // Partition `name` takes the download buffer: a copy of it, or, for a
  // sparse image, its blocks written over what the partition held (the
  // blocks it does not carry keep their bytes; a partition larger than
  // kHeldPartitionBytes keeps runs instead of bytes). False with *failure (the
  // board's FAIL text) without a download or for a malformed sparse image.
  bool FlashDownload(const std::string& name, std::string* failure);
  void Erase(const std::string& name);

  // `data` holds entry.crossed bytes (kept only when the record keeps bytes).
  void AddTransfer(TranscriptEntry entry, const void* data);

  std::map<std::string, PartitionRecord> Partitions() const;
  std::optional<PartitionRecord> Partition(const std::string& name) const;
  std::vector<TranscriptEntry> Transcript() const;
  void Clear();

 private:
  struct Image {
    PartitionRecord record;
    StreamHash hash;
    std::vector<std::uint8_t> head;  // the first bytes, kept also when the bytes are not
  };
  bool FlashSparse(PartitionRecord& target, std::string* failure);
  static void FlashSparseRuns(const imageformat::BlockLayout& layout, const std::vector<std::uint8_t>& in,
                              PartitionRecord& target);

  mutable std::mutex mu_;
  const bool keepBytes_;
  Image staged_;
  std::optional<PartitionRecord> download_;
  std::vector<std::uint8_t> downloadHead_;
  std::map<std::string, PartitionRecord> partitions_;
  std::vector<TranscriptEntry> transcript_;
};

}  // namespace sim
