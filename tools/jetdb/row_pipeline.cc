#include "tools/jetdb/row_pipeline.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace jetdb {
namespace {

using jet::Status;

// Lines collected and written in chunks.
class Output {
 public:
  explicit Output(std::ostream& out) : out_(out) { buffer_.reserve(kOutputChunk + 4096); }
  std::string* buffer() { return &buffer_; }
  void LineDone() {
    if (buffer_.size() >= kOutputChunk) Flush();
  }
  void Flush() {
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    buffer_.clear();
  }

 private:
  std::ostream& out_;
  std::string buffer_;
};

// The columns of a row's bytes. A damaged row is named only then (cracked
// again for the message), as QueryRows does. Shared by both threads.
class Cracker {
 public:
  explicit Cracker(const jet::Table& table) : table_(table), fast_(table.def()) {}
  Status Crack(std::string_view bytes, jet::RowId id, std::vector<jet::RawValue>* raw) const {
    if (fast_.Crack(bytes, raw)) return Status::OK();
    return jet::CrackRow(table_.def(), bytes, table_.Where(id), raw);
  }

 private:
  const jet::Table& table_;
  const jet::RowCracker fast_;
};

Status WriteOnOneThread(jet::QueryRows* rows, const Cracker& cracker, RowText* text,
                        Output* out) {
  std::vector<jet::RawValue> raw;
  bool has = false;
  while (true) {
    JET_RETURN_IF_ERROR(rows->FindNext(&has));
    if (!has) break;
    JET_RETURN_IF_ERROR(cracker.Crack(rows->row_bytes(), rows->row_id(), &raw));
    JET_RETURN_IF_ERROR(text->Append(raw, out->buffer()));
    out->LineDone();
  }
  out->Flush();
  return Status::OK();
}

// Rows handed over in their pages: the batch keeps each page alive, and
// only the reading thread takes or drops a hold on one (the writer only
// reads their bytes). Copying every row's bytes made the reading thread
// wait on its writes to lines the writer had just read.
struct Batch {
  struct Row {
    const char* data;
    uint32_t page;
    uint16_t size;
    uint8_t slot;
  };
  std::vector<std::shared_ptr<const jet::PageBytes>> pages;
  std::vector<Row> rows;
  // Formatted by the reading thread instead (see ReadBatches): the lines,
  // each ending at its offset, up to the first row that failed, if any.
  bool formatted = false;
  std::string text;
  std::vector<size_t> line_ends;
  Status status;

  // On the reading thread, whose pager takes back the pages no one else
  // holds.
  void Clear(jet::Pager* pager) {
    for (std::shared_ptr<const jet::PageBytes>& page : pages) pager->GiveBack(std::move(page));
    pages.clear();
    rows.clear();
    formatted = false;
    text.clear();
    line_ends.clear();
    status = Status::OK();
  }
  void Add(std::string_view row, jet::RowId id, const std::shared_ptr<const jet::PageBytes>& page) {
    if (pages.empty() || pages.back() != page) pages.push_back(page);
    rows.push_back(Row{row.data(), id.page, static_cast<uint16_t>(row.size()), id.row});
  }
  static std::string_view BytesOf(const Row& r) { return {r.data, r.size}; }
  static jet::RowId IdOf(const Row& r) { return jet::RowId{r.page, r.slot}; }
};

// Large enough that handing one over costs little beside its rows, small
// enough that the other thread starts soon and memory stays flat (a batch
// holds some thirty pages, which come back to the pager when it is
// taken again).
constexpr size_t kBatchRows = 1024;
constexpr size_t kBatches = 4;

// Batches passed from the reading thread to the writing one, in order, and
// back empty.
class BatchQueue {
 public:
  BatchQueue() : storage_(kBatches) {
    for (Batch& b : storage_) empty_.push_back(&b);
  }
  // Reader: a batch to fill, once cleared; nullptr once the writer has
  // stopped.
  Batch* TakeEmpty() {
    std::unique_lock lock(mu_);
    ready_.wait(lock, [this] { return stopped_ || !empty_.empty(); });
    if (stopped_) return nullptr;
    Batch* b = empty_.front();
    empty_.pop_front();
    return b;
  }
  void PutFull(Batch* b) {
    std::lock_guard lock(mu_);
    full_.push_back(b);
    ready_.notify_all();
  }
  // Full batches not yet taken by the writer.
  size_t waiting() {
    std::lock_guard lock(mu_);
    return full_.size();
  }
  // Reader: no batch follows.
  void Finish() {
    std::lock_guard lock(mu_);
    finished_ = true;
    ready_.notify_all();
  }
  // Writer: the next full batch; nullptr after the last.
  Batch* TakeFull() {
    std::unique_lock lock(mu_);
    ready_.wait(lock, [this] { return finished_ || !full_.empty(); });
    if (full_.empty()) return nullptr;
    Batch* b = full_.front();
    full_.pop_front();
    return b;
  }
  void PutEmpty(Batch* b) {
    std::lock_guard lock(mu_);
    empty_.push_back(b);
    ready_.notify_all();
  }
  // Writer: takes no more (it failed).
  void Stop() {
    std::lock_guard lock(mu_);
    stopped_ = true;
    ready_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable ready_;
  std::vector<Batch> storage_;
  std::deque<Batch*> empty_, full_;
  bool finished_ = false;
  bool stopped_ = false;
};

// The batch's lines, up to the first row that fails.
void FormatBatch(const Cracker& cracker, RowText* text, Batch* batch) {
  std::vector<jet::RawValue> raw;
  batch->formatted = true;
  for (const Batch::Row& r : batch->rows) {
    Status s = cracker.Crack(Batch::BytesOf(r), Batch::IdOf(r), &raw);
    if (s.ok()) s = text->Append(raw, &batch->text);
    if (!s.ok()) {
      batch->status = s;
      return;
    }
    batch->line_ends.push_back(batch->text.size());
  }
}

// The reading half: the rows' bytes into batches, until the end, an error,
// or the writer's stop. When the writer falls behind (batches waiting), the
// batch just read is formatted here with `text`, so that neither thread
// idles while the other works.
Status ReadBatches(jet::QueryRows* rows, const Cracker& cracker, RowText* text,
                   BatchQueue* queue) {
  constexpr size_t kBehind = 2;
  Batch* batch = nullptr;
  bool has = false;
  while (true) {
    Status s = rows->FindNext(&has);
    if (!s.ok() || !has) {
      if (batch != nullptr) queue->PutFull(batch);
      queue->Finish();
      return s;
    }
    if (batch == nullptr) {
      if ((batch = queue->TakeEmpty()) == nullptr) return Status::OK();
      batch->Clear(rows->table()->pager());
    }
    batch->Add(rows->row_bytes(), rows->row_id(), rows->row_page());
    if (batch->rows.size() < kBatchRows) continue;
    if (queue->waiting() >= kBehind) FormatBatch(cracker, text, batch);
    const bool failed = !batch->status.ok();
    queue->PutFull(batch);
    batch = nullptr;
    if (failed) {  // the writer returns its error after the lines before it
      queue->Finish();
      return Status::OK();
    }
  }
}

// A batch the reader formatted, line by line, so that the output is
// written in the same chunks.
Status WriteFormatted(const Batch& batch, Output* out) {
  size_t start = 0;
  for (size_t end : batch.line_ends) {
    out->buffer()->append(batch.text, start, end - start);
    out->LineDone();
    start = end;
  }
  return batch.status;
}

// The writing half: every batch's rows cracked and formatted, in order.
Status WriteBatches(const Cracker& cracker, RowText* text, BatchQueue* queue, Output* out) {
  std::vector<jet::RawValue> raw;
  while (Batch* batch = queue->TakeFull()) {
    Status s = batch->formatted ? WriteFormatted(*batch, out) : Status::OK();
    for (size_t i = 0; s.ok() && !batch->formatted && i < batch->rows.size(); ++i) {
      const Batch::Row& r = batch->rows[i];
      s = cracker.Crack(Batch::BytesOf(r), Batch::IdOf(r), &raw);
      if (s.ok()) s = text->Append(raw, out->buffer());
      if (s.ok()) out->LineDone();
    }
    if (!s.ok()) {
      queue->Stop();
      return s;
    }
    queue->PutEmpty(batch);
  }
  return Status::OK();
}

}  // namespace

Status WriteRows(jet::QueryRows* rows, RowText* text, std::ostream& out) {
  // A few thousand rows are a few hundred microseconds of reading here: a
  // writer still gets in between batches soon.
  rows->set_rows_per_read_batch(8192);
  // What the writer changes row after row lives apart from the reader's
  // locals: on one cache line the two threads would take turns at it.
  auto output = std::make_unique<Output>(out);
  output->buffer()->append(text->Header());
  const Cracker cracker(*rows->table());
  if (text->reads_pages()) return WriteOnOneThread(rows, cracker, text, output.get());
  auto writer_text = std::make_unique<RowText>(*text);
  auto queue = std::make_unique<BatchQueue>();
  Status written;
  std::thread writer;
  try {
    writer = std::thread([&] {
      written = WriteBatches(cracker, writer_text.get(), queue.get(), output.get());
    });
  } catch (const std::system_error&) {
    return WriteOnOneThread(rows, cracker, text, output.get());  // no thread to be had: all on this one
  }
  const Status read = ReadBatches(rows, cracker, text, queue.get());
  writer.join();
  // A row the writer refused comes before any the reader failed on.
  JET_RETURN_IF_ERROR(written);
  JET_RETURN_IF_ERROR(read);
  output->Flush();
  return Status::OK();
}

}  // namespace jetdb
