#include "native_files.h"

#include <stddef.h>

#include "memory.h"
#include "system_entry.h"
#include "wow64_paths.h"

namespace {

enum : DWORD { NO_ENTRY = 0xFFFFFFFF };

enum : ULONG {
  OBJECT_CASE_INSENSITIVE = 0x40,
  OPTION_SYNCHRONOUS = 0x20,
  OPTION_BACKUP_INTENT = 0x4000,
  CLASS_BASIC = 4,               // FileBasicInformation
  CLASS_INTERNAL = 6,            // FileInternalInformation: the index
  CLASS_FS_VOLUME = 1,           // FileFsVolumeInformation
  CLASS_NAME = 9,                // FileNameInformation
  CLASS_DISPOSITION = 13,        // FileDispositionInformation
  CLASS_ALL = 18,                // FileAllInformation: all of the above that a held item has
  CLASS_ID_BOTH_DIRECTORY = 37,  // FileIdBothDirectoryInformation
};

// The system's own file calls (documented as the Zw calls of the driver kit) and their
// records, as the platform lays them out.
struct CountedText {
  USHORT length;  // in bytes
  USHORT maximum;
  const WCHAR* text;
};
struct ObjectAttributes {
  ULONG length;
  HANDLE root;
  CountedText* name;
  ULONG attributes;
  void* descriptor;
  void* quality;
};
struct IoStatus {
  void* status;
  ULONG_PTR information;
};
// FILE_ID_BOTH_DIR_INFORMATION
struct ListedRecord {
  ULONG next;
  ULONG fileIndex;
  LARGE_INTEGER times[4];
  LARGE_INTEGER endOfFile;
  LARGE_INTEGER allocation;
  ULONG attributes;
  ULONG nameBytes;
  ULONG extendedAttributes;
  CCHAR shortNameBytes;
  WCHAR shortName[12];
  LARGE_INTEGER id;
  WCHAR name[1];
};
// FILE_BASIC_INFORMATION and FILE_FS_VOLUME_INFORMATION (with room for a label).
struct BasicRecord {
  LARGE_INTEGER times[4];
  ULONG attributes;
};
struct VolumeRecord {
  LARGE_INTEGER created;
  ULONG serial;
  ULONG labelBytes;
  BOOLEAN objects;
  WCHAR label[34];
};

// FILE_ALL_INFORMATION: the basic record, the standard one, the index, and after four
// small records the name, in one query.
struct AllRecord {
  BasicRecord basic;
  LARGE_INTEGER allocation;
  LARGE_INTEGER endOfFile;
  ULONG links;
  BOOLEAN deletePending;
  BOOLEAN directory;
  LARGE_INTEGER index;
  ULONG extendedAttributes;
  ACCESS_MASK access;
  LARGE_INTEGER position;
  ULONG mode;
  ULONG alignment;
  HeldName name;
};
// The platform's layout, the same for 32 and 64 bits.
static_assert(offsetof(AllRecord, index) == 64, "FILE_ALL_INFORMATION: the index");
static_assert(offsetof(AllRecord, name) == 96, "FILE_ALL_INFORMATION: the name");

typedef LONG(WINAPI* CreateFileCall)(HANDLE*, ACCESS_MASK, ObjectAttributes*, IoStatus*,
                                     LARGE_INTEGER*, ULONG, ULONG, ULONG, ULONG, void*, ULONG);
typedef LONG(WINAPI* QueryDirectoryCall)(HANDLE, HANDLE, void*, void*, IoStatus*, void*, ULONG,
                                         ULONG, BOOLEAN, CountedText*, BOOLEAN);
typedef LONG(WINAPI* FileInformationCall)(HANDLE, IoStatus*, void*, ULONG, ULONG);
typedef ULONG(WINAPI* StatusToErrorCall)(LONG);

const LONG STATUS_NO_MORE = static_cast<LONG>(0x80000006);  // STATUS_NO_MORE_FILES
const LONG STATUS_CUT = static_cast<LONG>(0x80000005);  // STATUS_BUFFER_OVERFLOW: filled in part

struct HandleCalls {
  CreateFileCall create;
  QueryDirectoryCall queryDirectory;
  FileInformationCall query;
  FileInformationCall set;
  FileInformationCall queryVolume;
  StatusToErrorCall toError;
};

const HandleCalls& calls() {
  static HandleCalls found;
  static int looked = 0;
  if (!looked) {
    looked = 1;
    found.create = reinterpret_cast<CreateFileCall>(systemEntry("ntdll.dll", "NtCreateFile"));
    found.queryDirectory =
        reinterpret_cast<QueryDirectoryCall>(systemEntry("ntdll.dll", "NtQueryDirectoryFile"));
    found.query =
        reinterpret_cast<FileInformationCall>(systemEntry("ntdll.dll", "NtQueryInformationFile"));
    found.set =
        reinterpret_cast<FileInformationCall>(systemEntry("ntdll.dll", "NtSetInformationFile"));
    found.queryVolume = reinterpret_cast<FileInformationCall>(
        systemEntry("ntdll.dll", "NtQueryVolumeInformationFile"));
    found.toError =
        reinterpret_cast<StatusToErrorCall>(systemEntry("ntdll.dll", "RtlNtStatusToDosError"));
  }
  return found;
}

// The record at `at` of a block the system filled with `filled` bytes, when the whole of it,
// its name included, lies inside them; null otherwise.
const ListedRecord* recordAt(const char* block, DWORD filled, DWORD at) {
  const DWORD header = offsetof(ListedRecord, name);
  if (at > filled || filled - at < header) return NULL;
  const ListedRecord* record = reinterpret_cast<const ListedRecord*>(block + at);
  return record->nameBytes <= filled - at - header ? record : NULL;
}

}  // namespace

// Opens `name` relative to the held folder `parent` (an empty name: the folder again), or
// makes it as `disposition` says, sharing what `share` says.
LONG createRelative(HANDLE parent, const WCHAR* name, DWORD length, DWORD access, ULONG options,
                    ULONG disposition, ULONG share, HANDLE* opened) {
  CountedText text = {static_cast<USHORT>(length * sizeof(WCHAR)),
                      static_cast<USHORT>(length * sizeof(WCHAR)), name};
  ObjectAttributes attributes = {sizeof attributes,       parent, &text,
                                 OBJECT_CASE_INSENSITIVE, NULL,   NULL};
  IoStatus io;
  *opened = NULL;
  // The path's text was redirected already (redirectAsWow64): nothing is redirected again.
  RedirectionOff asWritten;
  return calls().create(opened, access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &attributes, &io, NULL,
                        0, share, disposition, options | OPTION_SYNCHRONOUS | OPTION_BACKUP_INTENT,
                        NULL, 0);
}

LONG openRelative(HANDLE parent, const WCHAR* name, DWORD length, DWORD access, ULONG options,
                  HANDLE* opened) {
  return createRelative(parent, name, length, access, options, CREATE_OPEN, SHARE_ALL, opened);
}

ULONG kindOption(int folder) {
  return folder ? OPTION_DIRECTORY : OPTION_NON_DIRECTORY;
}

namespace {

void takeHeld(HeldItem* item, ULONG attributes, LARGE_INTEGER index) {
  item->attributes = attributes;
  item->identity.indexHigh = static_cast<DWORD>(static_cast<ULONGLONG>(index.QuadPart) >> 32);
  item->identity.indexLow = static_cast<DWORD>(index.QuadPart);
  item->volumeKnown = 0;
}

// The held item's attributes, index and name in one query: 0 when the platform has no
// such query or it failed (then the records are read one by one). A name too long for
// its room is marked as unread.
int readAllOfHeld(HeldItem* item, HeldName* name) {
  AllRecord all;
  IoStatus io;
  const LONG status = calls().query(item->handle, &io, &all, sizeof all, CLASS_ALL);
  if (status != 0 && status != STATUS_CUT) return 0;
  takeHeld(item, all.basic.attributes, all.index);
  const int fits =
      status == 0 && all.name.bytes % sizeof(WCHAR) == 0 && all.name.bytes < sizeof all.name.text;
  name->bytes = fits ? all.name.bytes : NAME_UNREAD;
  for (ULONG i = 0; fits && i < all.name.bytes / sizeof(WCHAR); ++i)
    name->text[i] = all.name.text[i];
  return 1;
}

}  // namespace

DWORD readHeld(HeldItem* item, HeldName* name) {
  if (name && readAllOfHeld(item, name)) return ERROR_SUCCESS;
  IoStatus io;
  BasicRecord basic;
  LARGE_INTEGER index;
  LONG status = calls().query(item->handle, &io, &basic, sizeof basic, CLASS_BASIC);
  if (status == 0) status = calls().query(item->handle, &io, &index, sizeof index, CLASS_INTERNAL);
  if (status != 0) return errorOfStatus(status);
  takeHeld(item, basic.attributes, index);
  if (name && !readHeldName(item->handle, name)) name->bytes = NAME_UNREAD;
  return ERROR_SUCCESS;
}

// Reads the serial number of the held item's volume, once.
DWORD readVolume(HeldItem* item) {
  if (item->volumeKnown) return ERROR_SUCCESS;
  IoStatus io;
  VolumeRecord volume;
  const LONG status =
      calls().queryVolume(item->handle, &io, &volume, sizeof volume, CLASS_FS_VOLUME);
  if (status != 0 && status != STATUS_CUT) return errorOfStatus(status);
  item->identity.volume = volume.serial;
  item->volumeKnown = 1;
  return ERROR_SUCCESS;
}

// Opens or makes the item as createRelative does and reads what its handle says of it.
DWORD holdRelative(HANDLE parent, const WCHAR* name, DWORD length, DWORD access, ULONG options,
                   ULONG disposition, ULONG share, HeldItem* item, HeldName* heldName) {
  item->close();
  const LONG status =
      createRelative(parent, name, length, access, options, disposition, share, &item->handle);
  if (status != 0) {
    item->handle = NULL;
    return errorOfStatus(status);
  }
  const DWORD error = readHeld(item, heldName);
  if (error) item->close();
  return error;
}

DWORD openHeld(HANDLE parent, const WCHAR* name, DWORD length, DWORD access, ULONG options,
               HeldItem* item, HeldName* heldName) {
  return holdRelative(parent, name, length, access, options, CREATE_OPEN, SHARE_ALL, item,
                      heldName);
}

int readHeldName(HANDLE handle, HeldName* name) {
  IoStatus io;
  return calls().query(handle, &io, name, sizeof *name, CLASS_NAME) == 0 &&
         name->bytes % sizeof(WCHAR) == 0 && name->bytes < sizeof name->text;
}

// The one entry `name` of the held folder, listed through a handle of its own (a listing
// keeps the pattern of its first query). 0 when it is not listed.
int listOne(HANDLE folder, const WCHAR* name, DWORD length, ListedEntry* entry, char* block) {
  HANDLE again = NULL;
  if (openRelative(folder, L"", 0, FILE_LIST_DIRECTORY, OPTION_DIRECTORY, &again) != 0) return 0;
  CountedText pattern = {static_cast<USHORT>(length * sizeof(WCHAR)),
                         static_cast<USHORT>(length * sizeof(WCHAR)), name};
  IoStatus io;
  const LONG status = calls().queryDirectory(again, NULL, NULL, NULL, &io, block, LISTING_SIZE,
                                             CLASS_ID_BOTH_DIRECTORY, TRUE, &pattern, TRUE);
  CloseHandle(again);
  const ListedRecord* record =
      status == 0 ? recordAt(block, static_cast<DWORD>(io.information), 0) : NULL;
  if (!record) return 0;
  entry->attributes = record->attributes;
  entry->id = record->id;
  return 1;
}

void HeldItem::close() {
  if (handle && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  handle = NULL;
}

FolderListing::~FolderListing() {
  releaseBlock(&block);
}

DWORD errorOfStatus(LONG status) {
  const StatusToErrorCall toError = calls().toError;
  return toError ? toError(status) : ERROR_GEN_FAILURE;
}

int handleCallsAvailable() {
  const HandleCalls& found = calls();
  return found.create && found.queryDirectory && found.query && found.set && found.queryVolume &&
         found.toError;
}

int startListing(FolderListing* listing, HANDLE folder) {
  listing->folder = folder;
  listing->at = NO_ENTRY;
  listing->fresh = 1;
  listing->ended = 0;
  return listing->block || allocateBlock(LISTING_SIZE, &listing->block);
}

void restartListing(FolderListing* listing) {
  listing->at = NO_ENTRY;
  listing->fresh = 1;
  listing->ended = 0;
}

int nextListedEntry(FolderListing* listing, ListedEntry* entry) {
  for (;;) {
    if (listing->ended) return 0;
    if (listing->at == NO_ENTRY) {
      IoStatus io;
      const LONG status = calls().queryDirectory(
          listing->folder, NULL, NULL, NULL, &io, listing->block, LISTING_SIZE,
          CLASS_ID_BOTH_DIRECTORY, FALSE, NULL, listing->fresh ? TRUE : FALSE);
      listing->fresh = 0;
      listing->filled = static_cast<DWORD>(io.information);
      if (status != 0) {
        listing->ended = 1;  // STATUS_NO_MORE, or a listing that failed
        return 0;
      }
      listing->at = 0;
    }
    const ListedRecord* record = recordAt(listing->block, listing->filled, listing->at);
    if (!record) {
      listing->ended = 1;  // a block the system did not fill as it says: read no further
      return 0;
    }
    listing->at = record->next ? listing->at + record->next : NO_ENTRY;
    entry->name.text = record->name;
    entry->name.length = record->nameBytes / sizeof(WCHAR);
    entry->shortName.text = record->shortName;
    const DWORD shortBytes = static_cast<BYTE>(record->shortNameBytes);
    entry->shortName.length =
        shortBytes <= sizeof record->shortName ? shortBytes / sizeof(WCHAR) : 0;
    entry->attributes = record->attributes;
    entry->id = record->id;
    const WCHAR* name = record->name;
    const DWORD length = entry->name.length;
    const int dot =
        (length == 1 && name[0] == L'.') || (length == 2 && name[0] == L'.' && name[1] == L'.');
    if (!dot) return 1;
  }
}

DWORD deleteHeldItem(HeldItem* item) {
  BOOLEAN remove = TRUE;
  IoStatus io;
  const LONG status = calls().set(item->handle, &io, &remove, sizeof remove, CLASS_DISPOSITION);
  item->close();
  return status == 0 ? ERROR_SUCCESS : errorOfStatus(status);
}

int sameWideText(const WCHAR* a, const WCHAR* b, DWORD length) {
  for (DWORD i = 0; i < length; ++i) {
    if (!sameWideLetter(a[i], b[i])) return 0;
  }
  return 1;
}

DWORD textLengthWide(const WCHAR* text) {
  DWORD n = 0;
  while (text[n]) ++n;
  return n;
}

int sameWideLetter(WCHAR a, WCHAR b) {
  if (a == b) return 1;
  // CharUpperW takes a single character in the low word of its argument.
  const ULONG_PTR upperA = reinterpret_cast<ULONG_PTR>(CharUpperW(reinterpret_cast<LPWSTR>(a)));
  const ULONG_PTR upperB = reinterpret_cast<ULONG_PTR>(CharUpperW(reinterpret_cast<LPWSTR>(b)));
  return static_cast<WCHAR>(upperA) == static_cast<WCHAR>(upperB);
}
