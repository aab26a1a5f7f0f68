// File operations of the library: buffered streams for archives, plain
// unbuffered reads for input files, removal and renaming. Each operation can
// be made to fail by fault injection, and then fails as the system call would
// (a failed read or write also leaves the stream in its error state).
#ifndef PZIP_PLATFORM_FILE_OPS_H
#define PZIP_PLATFORM_FILE_OPS_H

#include <cstddef>
#include <cstdint>

struct Stream;

// mode as for fopen ("rb", "wb", "r+b"); null on failure. A "wb" or "r+b"
// stream on a name that is "-" is standard output (a copy of its handle,
// closed with the stream): it is never positioned (SeekStream and
// TruncateStream fail with ESPIPE), and after a failed write it takes and
// sends no more bytes.
Stream *OpenStream(const char *name, const char *mode);
// An existing archive, mode "rb" or "r+b", opened without waiting: a name
// that is (or has just become) a FIFO or a device is refused on the open
// handle, never waited on. Null on failure, with *notRegular set when the
// name was opened but is not a regular file.
Stream *OpenArchiveStream(const char *name, const char *mode, bool *notRegular);
// A read-write stream on an open handle, which it then owns (closed when the
// stream cannot be made); null on failure.
Stream *OpenStreamOnHandle(int handle);
// The handle under the stream.
int StreamHandle(Stream *stream);
// True for a stream written front to back only (standard output).
bool StreamIsSequential(Stream *stream);
// Drops whatever the stream holds buffered and not yet written.
void DiscardStreamOutput(Stream *stream);
// Closes the stream and releases it; 0 or -1 (a failed flush or close).
int CloseStream(Stream *stream);
// Block read and write: the number of bytes done.
size_t ReadStream(void *buffer, size_t count, Stream *stream);
size_t WriteStream(const void *buffer, size_t count, Stream *stream);
// One byte, or -1 at the end or on an error.
int GetStreamByte(Stream *stream);
// whence as for fseek (SEEK_SET, SEEK_CUR, SEEK_END); 0 or -1.
int SeekStream(Stream *stream, int64_t offset, int whence);
int64_t TellStream(Stream *stream);
// True when the stream is in its error state.
bool StreamHasError(Stream *stream);
// Full buffering with a buffer of size bytes owned by the stream; 0 or -1.
int SetStreamBuffer(Stream *stream, size_t size);
// Writes what is buffered; 0 or -1.
int FlushStream(Stream *stream);
// Flushes, then cuts the file to length bytes; 0 or -1.
int TruncateStream(Stream *stream, int64_t length);
// For a stream just flushed that stands at position (its end, where the
// next write goes): from here its writes go out where they would after
// SeekStream(stream, position, SEEK_SET), at the multiples of its buffer's
// size, without the seek's reading back of the buffer's block. Anything
// but a write or a flush ends it. Standing elsewhere, or with anything
// buffered, it seeks. 0 or -1, as the seek.
int AlignStreamWrites(Stream *stream, int64_t position);
// From here the stream's writes (WriteStream, and the header writers that
// use it) are put at bytes + *length, which they advance, and go nowhere
// else until EndStreamCapture; room is the buffer's size (a write past it
// fails). Flushes and AlignStreamWrites do nothing meanwhile, and what is
// captured counts as written out: whoever captures writes it, and answers
// for a failure to.
void CaptureStreamWrites(Stream *stream, uint8_t *bytes, size_t room, size_t *length);
void EndStreamCapture(Stream *stream);
// The size of the stream's buffer: its writes go out at its multiples.
uint64_t StreamBufferSize(Stream *stream);
// Writes count bytes straight to the stream's file, which has nothing
// buffered and stands at start, in as few system calls as it takes; the
// stream then stands after what was written, as after a seek there. The
// number of bytes written: fewer leaves the stream in its error state,
// with the failure's errno (StreamOutOfSpace tells a full disk).
uint64_t WriteStreamDirect(Stream *stream, const void *bytes, size_t count, int64_t start);
// True when everything written to the stream has gone to its file (nothing
// buffered, no error).
bool StreamWrittenOut(Stream *stream);
// True when the stream is in its error state because a write found the
// disk (or the user's quota) full.
bool StreamOutOfSpace(Stream *stream);
// Drops what is buffered and the error state, then cuts the file to length
// bytes and stands there: a write given up is begun again from length,
// which must be the end of what the stream had written out. 0 or -1.
int CutStream(Stream *stream, int64_t length);

// Input files, read without a stream buffer. OpenInputFile gives a handle or
// -1; "-" gives standard input.
int OpenInputFile(const char *name);
// Bytes read, 0 at the end, -1 on an error.
int64_t ReadInputFile(int handle, void *buffer, size_t count);
// The text of the symbolic link name (where it leads, never the file there)
// as an input of its own, read as a file is; -1 when name is no link or its
// text cannot be read or held.
int OpenLinkTarget(const char *name);
// The same for a handle known to be a regular file (MeasureInputFile gave
// its length), which is always ready: no wait for input comes first.
int64_t ReadRegularFile(int handle, void *buffer, size_t count);
// The length of the open input, or -1 when it has none (a pipe).
int64_t MeasureInputFile(int handle);
// Back to the start of an input that has a length; 0 or -1.
int RewindInputFile(int handle);
void CloseInputFile(int handle);

// True when name is a symbolic link itself (never followed).
bool IsSymbolicLink(const char *name);
// 0 or -1 with errno set, as the system calls.
int RemoveFile(const char *name);
int RenameFile(const char *from, const char *to);
int RemoveDirectory(const char *name);
int MakeDirectory(const char *name);

#endif
