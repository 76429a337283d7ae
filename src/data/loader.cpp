/*
 * Reads a stream of typed records into the lists, the message table and the blocks held by
 * runState. readUninstallData opens the file and seeks to the data; readRecords then takes header
 * after header, limits the reader to the body and passes it to handleRecord, until an RT_END
 * record or an error ends the loop. Counted entries go through a scratch area and are then built
 * as one block each. A refusal is noted in runState with its position, and what is held there
 * after an error waits for freeUninstallData.
 */
#include "loader.h"

#include <string.h>

#include "../base/file_ops.h"
#include "../base/little_endian.h"
#include "../base/memory.h"
#include "../base/run_state.h"

namespace {

// Why the data is refused, in the words the packing tool's dump uses.
const char END_MISSING[] = "the file ends before an RT_END record";
const char HEADER_CUT[] = "the record header runs past the end of the file";
const char HEADER_BEYOND[] = "the record header lies beyond the end of the file";
const char BODY_PAST_FILE[] = "the body runs past the end of the file";
const char NEXT_TOO_FAR[] = "the next record would lie at or beyond 2^31";
const char BODY_REFUSED[] = "bit 0 of its flags is set: the body is refused";
const char FIELD_PAST[] = "a field runs past the end of its record";
const char COUNT_TOO_BIG[] = "the count cannot fit in the record";
const char TEXTS_TOO_LONG[] = "the texts of an entry are above the limit";
const char DATA_OFFSET_TOO_FAR[] = "the data offset is at or beyond 2^31";
const char NO_MEMORY[] = "not enough memory";

// Notes where reading stopped and why, for the log; only the first refusal counts, what
// follows it is its consequence. Returns `code`.
int refuseAt(uint32_t at, const char* why, int code = LOAD_UNREADABLE) {
  // readUninstallData clears failure before each load, so null here means that nothing has been
  // noted yet.
  if (!runState.failure) {
    runState.failure = why;
    runState.loadStopped = 1;
    runState.loadStopAt = at;
  }
  return code;
}

// A refusal of the record as a whole, at its header.
int refuseRecord(const char* why) {
  return refuseAt(runState.loadRecordAt, why);
}

// Filled field by field from the raw bytes, so the struct's layout in memory need not match the
// file's.
struct RecordHeader {
  uint16_t type;
  uint8_t flags;
  uint8_t reserved;
  uint32_t length;
};

// Returns 1 or 0, not a LoadError: refuseAt gets 0 as its code so that the failure reads as false,
// and callers turn it into LOAD_UNREADABLE. The position is taken before the read so that the
// refusal names the start of the field.
int readU16(StreamReader* reader, uint32_t* value) {
  uint8_t bytes[2];
  const uint32_t at = streamPosition(reader);
  if (!streamRead(reader, bytes, 2)) return refuseAt(at, FIELD_PAST, 0);
  *value = le16(bytes);
  return 1;
}

int readU32(StreamReader* reader, uint32_t* value) {
  uint8_t bytes[4];
  const uint32_t at = streamPosition(reader);
  if (!streamRead(reader, bytes, 4)) return refuseAt(at, FIELD_PAST, 0);
  *value = le32(bytes);
  return 1;
}

// The comparison keeps the unsigned subtraction from wrapping when the reader stands past the
// limit.
uint32_t bodyBytesLeft(const StreamReader* reader) {
  uint32_t position = streamPosition(reader);
  return position < reader->limit ? reader->limit - position : 0;
}

// The fixed part of each kind of counted entry and the area its texts are assembled in.
enum EntryKind { FILE_KIND, SHORTCUT_KIND, REGISTRY_KIND };

struct EntryLayout {
  uint32_t areaSize;      // texts with their terminators must fit here
  uint32_t minimumBytes;  // smallest encoding of one entry in a body
  size_t fixedSize;       // size of the in-memory record before its texts
};

// Indexed by EntryKind, so the rows must keep the enum's order. With empty texts a file entry
// still takes two 2-byte lengths and a flag byte, 5 bytes; a shortcut takes 7 and a registry entry
// 6. The 2, 3 and 1 added to the limits are the terminators.
const EntryLayout layouts[] = {
    {FILE_ENTRY_TEXT_LIMIT + 2, 2 + 2 + 1, sizeof(FileEntry)},
    {SHORTCUT_ENTRY_TEXT_LIMIT + 3, 1 + 2 + 2 + 2, sizeof(ShortcutEntry)},
    {REGISTRY_ENTRY_TEXT_LIMIT + 1, 4 + 2, sizeof(RegistryEntry)},
};

// One entry as read: its fixed numbers and its texts, each ended in the area.
struct ScratchEntry {
  uint32_t number;  // flags, levels or root
  // Offsets rather than pointers, because buildEntry copies the area into another block, where the
  // same offsets still hold.
  uint32_t textStart[3];
  uint32_t used;  // bytes of the area in use, terminators included
  // readCountedText checks against the layout's areaSize and not against this array, so no layout
  // may have a larger areaSize than this.
  char area[SHORTCUT_ENTRY_TEXT_LIMIT + 3];
};

int readCountedText(StreamReader* reader, const EntryLayout& layout, ScratchEntry* scratch,
                    uint32_t index) {
  uint32_t length = 0;
  const uint32_t lengthAt = streamPosition(reader);
  if (!readU16(reader, &length)) return LOAD_UNREADABLE;
  // A 16-bit length cannot make length + 1 wrap, and used never passes areaSize. With 10 bytes
  // left a text of 9 fits, as its terminator takes the tenth; a text of 10 is refused.
  if (length + 1 > layout.areaSize - scratch->used) return refuseAt(lengthAt, TEXTS_TOO_LONG);
  scratch->textStart[index] = scratch->used;
  const uint32_t textAt = streamPosition(reader);
  if (length && !streamRead(reader, scratch->area + scratch->used, length))
    return refuseAt(textAt, FIELD_PAST);
  scratch->area[scratch->used + length] = '\0';
  scratch->used += length + 1;
  return LOAD_OK;
}

// Reads the fields of one entry in their stream order.
int readEntryFields(StreamReader* reader, EntryKind kind, ScratchEntry* scratch) {
  const EntryLayout& layout = layouts[kind];
  // Starting again at 0 lets one scratch entry serve a whole record.
  scratch->used = 0;
  int code = LOAD_OK;
  uint8_t byte = 0;
  // The order differs by kind: a file's flags follow its texts, while a shortcut's levels and a
  // registry entry's root come first.
  switch (kind) {
    case FILE_KIND:
      code = readCountedText(reader, layout, scratch, 0);
      if (!code) code = readCountedText(reader, layout, scratch, 1);
      if (!code && !streamRead(reader, &byte, 1))
        code = refuseAt(streamPosition(reader), FIELD_PAST);
      scratch->number = byte;
      return code;
    case SHORTCUT_KIND:
      if (!streamRead(reader, &byte, 1)) return refuseAt(streamPosition(reader), FIELD_PAST);
      scratch->number = byte;
      for (uint32_t i = 0; i < 3 && !code; ++i) code = readCountedText(reader, layout, scratch, i);
      return code;
    default:
      if (!readU32(reader, &scratch->number)) return LOAD_UNREADABLE;
      return readCountedText(reader, layout, scratch, 0);
  }
}

// Makes the in-memory entry: the fixed fields, then the texts it points at.
void* buildEntry(EntryKind kind, const ScratchEntry* scratch) {
  const EntryLayout& layout = layouts[kind];
  uint8_t* block = NULL;
  // The fixed part and the texts share one block, so one releaseBlock frees both and the text
  // pointers last exactly as long as the entry. For a file entry with the texts "ab" and "c", used
  // is 3 + 2 = 5 and the name starts at offset 3.
  if (!allocateZeroedBlock(layout.fixedSize + scratch->used, &block)) return NULL;
  char* texts = reinterpret_cast<char*>(block + layout.fixedSize);
  memcpy(texts, scratch->area, scratch->used);
  switch (kind) {
    case FILE_KIND: {
      FileEntry* entry = reinterpret_cast<FileEntry*>(block);
      entry->directory = texts + scratch->textStart[0];
      entry->name = texts + scratch->textStart[1];
      entry->flags = static_cast<uint8_t>(scratch->number);
      break;
    }
    case SHORTCUT_KIND: {
      ShortcutEntry* entry = reinterpret_cast<ShortcutEntry*>(block);
      entry->levels = scratch->number;
      entry->folder = texts + scratch->textStart[0];
      entry->secondFolder = texts + scratch->textStart[1];
      entry->fileName = texts + scratch->textStart[2];
      break;
    }
    default: {
      RegistryEntry* entry = reinterpret_cast<RegistryEntry*>(block);
      entry->root = scratch->number;
      entry->path = texts + scratch->textStart[0];
      break;
    }
  }
  return block;
}

// Releases entries [from, to) of a list; used for a record that failed midway.
template <typename T>
void releaseEntries(T** entries, uint32_t from, uint32_t to) {
  for (uint32_t i = from; i < to; ++i) releaseBlock(&entries[i]);
}

// Appends to the list, so several records of one kind add up. The count is raised only when the
// whole record has been read; until then the new slots are not part of the list, and a failure
// must release their entries here.
template <typename T>
int readCountedEntries(StreamReader* reader, EntryKind kind, T*** list, uint32_t* listCount) {
  const EntryLayout& layout = layouts[kind];
  uint32_t count = 0;
  // Kept so that a refusal points at the count itself. With 20 bytes left behind the count, a file
  // record may claim at most 20 / 5 = 4 entries.
  const uint32_t countAt = streamPosition(reader);
  if (!readU32(reader, &count)) return LOAD_UNREADABLE;
  if (count == 0) return LOAD_OK;
  // Entries that cannot fit in what is left of the body would run past it.
  if (count > bodyBytesLeft(reader) / layout.minimumBytes) return refuseAt(countAt, COUNT_TOO_BIG);
  uint32_t held = *listCount;
  size_t bytes = (static_cast<size_t>(held) + count) * sizeof(T*);
  int grown = *list ? resizeBlock(bytes, list) : allocateZeroedBlock(bytes, list);
  if (!grown) return LOAD_OUT_OF_MEMORY;
  // Taken after the resize, which may move the array.
  T** entries = *list;
  ScratchEntry scratch;
  for (uint32_t i = 0; i < count; ++i) {
    int code = readEntryFields(reader, kind, &scratch);
    T* entry = code ? NULL : static_cast<T*>(buildEntry(kind, &scratch));
    // No entry although the fields were read means that buildEntry got no memory.
    if (!code && !entry) code = LOAD_OUT_OF_MEMORY;
    if (code) {
      // Slot held + i was not filled. With 3 entries held and a failure at i = 2, slots 3 and 4
      // are released and the first 3 stay in the list.
      releaseEntries(entries, held, held + i);
      return code;
    }
    entries[held + i] = entry;
  }
  *listCount = held + count;
  return LOAD_OK;
}

// The table ends at its first null pointer and has no count. That also covers a table left partly
// filled by an error, since its remaining slots are still zero.
void releaseMessageTable() {
  if (!runState.messageTable) return;
  for (MessageTable* text = runState.messageTable; *text; ++text) releaseBlock(text);
  releaseBlock(&runState.messageTable);
}

// Reads one record's body with the handler of its type; other types add nothing.
int handleRecord(StreamReader* reader, const RecordHeader& header) {
  switch (header.type) {
    case RT_MESSAGES:
      return readMessageTable(reader);
    case RT_FILES:
      return readFileEntries(reader);
    case RT_SHORTCUTS:
      return readShortcutEntries(reader);
    case RT_REGISTRY:
      return readRegistryEntries(reader);
    case RT_EXTRA_PATHS: {
      // The block passes on to appendExtraPaths, which keeps or releases it; when readRecordBody
      // fails there is no block to release.
      uint8_t* body = NULL;
      int code = readRecordBody(reader, header.flags, header.length, &body);
      return code ? code : appendExtraPaths(&body, header.length);
    }
    case RT_SETTINGS: {
      // A later settings record replaces the earlier one instead of joining it. The length is
      // zeroed first so that a failed read cannot leave the old length behind.
      releaseBlock(&runState.settings);
      runState.settingsLength = 0;
      int code = readRecordBody(reader, header.flags, header.length, &runState.settings);
      if (!code) runState.settingsLength = header.length;
      return code;
    }
    default:
      return LOAD_OK;
  }
}

uint32_t fileSizeOf(HANDLE file) {
  DWORD high = 0;
  DWORD low = GetFileSize(file, &high);
  // INVALID_FILE_SIZE can also be the low half of a real size, so the last error decides. A
  // failure gives 0, which makes readRecords refuse the first record that has a body.
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return 0;
  if (high || low >= STREAM_POSITION_LIMIT) return STREAM_POSITION_LIMIT;
  return low;
}

int readRecords(StreamReader* reader, uint32_t fileSize) {
  for (;;) {
    uint8_t raw[RECORD_HEADER_SIZE];
    const uint32_t at = streamPosition(reader);
    // Cleared while a header is read, so that a refusal there is not put down to the record before
    // it.
    runState.loadInRecord = 0;
    // In a file of 100 bytes, a failed read at 100 means that the end record is missing, at 104
    // that the header lies beyond the end, and at 97 that it is cut short.
    if (!streamRead(reader, raw, RECORD_HEADER_SIZE))
      return refuseAt(at, at == fileSize  ? END_MISSING
                          : at > fileSize ? HEADER_BEYOND
                                          : HEADER_CUT);
    RecordHeader header = {le16(raw), raw[2], raw[3], le32(raw + 4)};
    runState.loadInRecord = 1;
    runState.loadRecordAt = at;
    runState.loadRecordType = header.type;
    if (header.type == RT_END) return LOAD_OK;  // its body is never read
    // The reader already stands at the next header. Handlers called from here therefore get a
    // length of at least 1, which appendExtraPaths relies on.
    if (header.length == 0) continue;
    // Comparing the length with fileSize first keeps the subtraction below from wrapping. In a
    // file of 100 bytes, a body of 20 may start at 80 at the latest.
    uint32_t bodyStart = streamPosition(reader);
    // A body that ends past the file leaves no header behind it to read.
    if (header.length > fileSize || bodyStart > fileSize - header.length)
      return refuseRecord(BODY_PAST_FILE);
    uint32_t next = bodyStart + header.length;
    streamLimit(reader, next);
    int code = handleRecord(reader, header);
    // Lifted before the seek and the next header read, which both go beyond this body.
    streamLimit(reader, STREAM_POSITION_LIMIT);
    if (code) return code;
    // Seeks from the header's length, not from where the handler stopped, so unread bytes and
    // bodies of unknown types are skipped.
    if (!streamSeek(reader, next)) return refuseRecord(NEXT_TOO_FAR);
  }
}

}  // namespace

// A group number of 0 or a count of 0 leaves the present table in place. Otherwise one count and
// its texts are read, and whatever follows them in the body is left for readRecords to skip.
int readMessageTable(StreamReader* reader) {
  uint32_t groups = 0, count = 0;
  if (!readU16(reader, &groups)) return LOAD_UNREADABLE;
  if (groups == 0) return LOAD_OK;
  const uint32_t countAt = streamPosition(reader);
  if (!readU16(reader, &count)) return LOAD_UNREADABLE;
  if (count == 0) return LOAD_OK;
  // Each text takes at least the 2 bytes of its length.
  if (count > bodyBytesLeft(reader) / 2) return refuseAt(countAt, COUNT_TOO_BIG);
  MessageTable* table = NULL;
  // The extra zeroed slot is the null that ends the table: 3 messages take 4 slots.
  if (!allocateZeroedBlock((count + 1) * sizeof(MessageTable), &table)) return LOAD_OUT_OF_MEMORY;
  releaseMessageTable();
  // Handed to runState before it is filled, so that after an error releaseMessageTable can still
  // free what was read.
  runState.messageTable = table;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t length = 0;
    if (!readU16(reader, &length)) return LOAD_UNREADABLE;
    // The zeroed extra byte ends the text. It also gives an empty message a block of its own, as a
    // null pointer would end the table early.
    if (!allocateZeroedBlock(length + 1, &table[i])) return LOAD_OUT_OF_MEMORY;
    const uint32_t textAt = streamPosition(reader);
    if (length && !streamRead(reader, table[i], length)) return refuseAt(textAt, FIELD_PAST);
  }
  return LOAD_OK;
}

int readFileEntries(StreamReader* reader) {
  return readCountedEntries(reader, FILE_KIND, &runState.fileEntries, &runState.fileCount);
}

int readShortcutEntries(StreamReader* reader) {
  return readCountedEntries(reader, SHORTCUT_KIND, &runState.shortcutEntries,
                            &runState.shortcutCount);
}

int readRegistryEntries(StreamReader* reader) {
  return readCountedEntries(reader, REGISTRY_KIND, &runState.registryEntries,
                            &runState.registryCount);
}

// The flag and the length are checked before anything is allocated, so a false length cannot ask
// for a huge block. No failure leaves the caller with a block to release.
int readRecordBody(StreamReader* reader, uint8_t flags, uint32_t length, uint8_t** body) {
  *body = NULL;
  if (flags & RECORD_FLAG_REFUSED) return refuseRecord(BODY_REFUSED);
  if (length > bodyBytesLeft(reader)) return refuseRecord(BODY_PAST_FILE);
  if (!allocateBlock(static_cast<size_t>(length) + 2, body)) return LOAD_OUT_OF_MEMORY;
  (*body)[length] = 0;
  (*body)[length + 1] = 0;
  if (!streamRead(reader, *body, length)) {
    releaseBlock(body);
    return refuseRecord(BODY_PAST_FILE);
  }
  return LOAD_OK;
}

int appendExtraPaths(uint8_t** body, uint32_t length) {
  // The first body becomes the list itself, without a copy; clearing the caller's pointer marks
  // the change of owner.
  if (!runState.extraPaths) {
    runState.extraPaths = reinterpret_cast<ExtraPathList*>(*body);
    runState.extraPathsLength = length;
    *body = NULL;
    return LOAD_OK;
  }
  uint32_t held = runState.extraPathsLength;
  // A list that does not end in NUL takes nothing more.
  if (runState.extraPaths[held - 1] != '\0') {
    // The new body is dropped, yet loading goes on as if it had been joined.
    releaseBlock(body);
    return LOAD_OK;
  }
  // The new body replaces the list-ending NUL; two guard NULs stay behind the list.
  size_t joined = static_cast<size_t>(held) - 1 + length;
  // Joining "ab\0\0" (4 bytes) and "c\0\0" (3 bytes) gives 4 - 1 + 3 = 6 bytes, "ab\0c\0\0", in a
  // block of 8. The copy starts at offset 3 and takes the new body's own two guard NULs along.
  if (!resizeBlock(joined + 2, &runState.extraPaths)) {
    releaseBlock(body);
    return LOAD_OUT_OF_MEMORY;
  }
  memcpy(runState.extraPaths + held - 1, *body, static_cast<size_t>(length) + 2);
  runState.extraPathsLength = static_cast<uint32_t>(joined);
  releaseBlock(body);
  return LOAD_OK;
}

int readUninstallData(const char* path, uint32_t dataOffset) {
  // Only the notes about errors are reset. The lists are not, so a second load without
  // freeUninstallData would add to the first.
  runState.failure = NULL;
  runState.failureError = 0;
  runState.loadStopped = 0;
  runState.loadInRecord = 0;
  FileHandle file(openExistingFile(path, READ_ACCESS));
  if (!file.valid()) {
    runState.failureError = GetLastError();
    runState.failure = "the program's file cannot be opened";
    return LOAD_NOT_OPENED;
  }
  uint8_t* buffer = NULL;
  if (!allocateBlock(STREAM_BUFFER_SIZE, &buffer))
    return refuseAt(0, NO_MEMORY, LOAD_OUT_OF_MEMORY);
  StreamReader reader;
  startStream(&reader, file.handle, buffer);
  int code = streamSeek(&reader, dataOffset) ? readRecords(&reader, fileSizeOf(file.handle))
                                             : refuseAt(dataOffset, DATA_OFFSET_TOO_FAR);
  // Memory that could not be had is noted here, where the reader stood.
  if (code == LOAD_OUT_OF_MEMORY) refuseAt(streamPosition(&reader), NO_MEMORY, code);
  // The reader works in this buffer, so it is released only after the last use of the reader.
  releaseBlock(&buffer);
  return code;
}

void freeUninstallData() {
  // The entries go before the arrays that point to them, and the counts are zeroed only afterwards
  // because these loops need them. A list that was never filled has a count of 0, so its null
  // pointer is not followed.
  releaseEntries(runState.fileEntries, 0, runState.fileCount);
  releaseEntries(runState.shortcutEntries, 0, runState.shortcutCount);
  releaseEntries(runState.registryEntries, 0, runState.registryCount);
  releaseBlock(&runState.fileEntries);
  releaseBlock(&runState.shortcutEntries);
  releaseBlock(&runState.registryEntries);
  runState.fileCount = runState.shortcutCount = runState.registryCount = 0;
  releaseBlock(&runState.extraPaths);
  runState.extraPathsLength = 0;
  releaseBlock(&runState.settings);
  runState.settingsLength = 0;
  releaseMessageTable();
}
