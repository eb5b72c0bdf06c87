#include "sim/board_record.h"

#include <algorithm>
#include <utility>

namespace sim {

void BoardRecord::StartImage(std::uint64_t expectedBytes) {
  std::lock_guard<std::mutex> lock(mu_);
  staged_ = Image{};
  // Only a modest reservation: the announced size comes from the host and may lie.
  if (keepBytes_) staged_.record.bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(
      expectedBytes, 64u << 20)));
}

void BoardRecord::AddImage(const void* data, std::size_t bytes) {
  if (bytes == 0) return;
  std::lock_guard<std::mutex> lock(mu_);
  const auto* p = static_cast<const std::uint8_t*>(data);
  if (keepBytes_) staged_.record.bytes.insert(staged_.record.bytes.end(), p, p + bytes);
  staged_.hash.Add(p, bytes);
  staged_.record.size += bytes;
}

void BoardRecord::StoreImage(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  PartitionRecord& target = partitions_[name];
  const std::uint32_t writes = target.writes + 1;
  const std::uint32_t erases = target.erases;
  target = std::move(staged_.record);
  target.hash = staged_.hash.Value();
  target.writes = writes;
  target.erases = erases;
  staged_ = Image{};
}

void BoardRecord::DropImage() {
  std::lock_guard<std::mutex> lock(mu_);
  staged_ = Image{};
}

void BoardRecord::KeepDownload() {
  std::lock_guard<std::mutex> lock(mu_);
  download_ = std::move(staged_.record);
  download_->hash = staged_.hash.Value();
  staged_ = Image{};
}

bool BoardRecord::FlashDownload(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!download_) return false;
  PartitionRecord& target = partitions_[name];
  const std::uint32_t writes = target.writes + 1;
  const std::uint32_t erases = target.erases;
  target = *download_;
  target.writes = writes;
  target.erases = erases;
  return true;
}

void BoardRecord::Erase(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  PartitionRecord& target = partitions_[name];
  target.bytes.clear();
  target.size = 0;
  target.hash = StreamHash().Value();
  ++target.erases;
}

void BoardRecord::AddTransfer(TranscriptEntry entry, const void* data) {
  if (keepBytes_ && data != nullptr && entry.crossed != 0) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    entry.bytes.assign(p, p + entry.crossed);
    entry.hash = StreamHash::Of(p, entry.crossed);
  }
  std::lock_guard<std::mutex> lock(mu_);
  transcript_.push_back(std::move(entry));
}

std::map<std::string, PartitionRecord> BoardRecord::Partitions() const {
  std::lock_guard<std::mutex> lock(mu_);
  return partitions_;
}

std::optional<PartitionRecord> BoardRecord::Partition(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = partitions_.find(name);
  if (it == partitions_.end()) return std::nullopt;
  return it->second;
}

std::vector<TranscriptEntry> BoardRecord::Transcript() const {
  std::lock_guard<std::mutex> lock(mu_);
  return transcript_;
}

void BoardRecord::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  partitions_.clear();
  transcript_.clear();
  download_.reset();
}

}  // namespace sim
