// Test harness for the compression engine: deflates a memory buffer through
// the engine's own steps (input from a temporary file, output to a temporary
// or unseekable stream), inflates with zlib, and lists the tokens of a
// deflate stream so tests can see what the matcher decided.
#ifndef PZIP_TESTS_DEFLATE_ENGINE_HARNESS_H
#define PZIP_TESTS_DEFLATE_ENGINE_HARNESS_H

#include <cstdint>
#include <string>
#include <vector>

struct DeflateEngine;

namespace pztest {

// The engine the harness compresses with, kept from call to call as a run
// keeps its own; fresh releases it and makes a new one first.
DeflateEngine *HarnessEngine(bool fresh = false);

// An engine of a test's own, released with it.
class ScopedEngine {
public:
    ScopedEngine();
    ~ScopedEngine();
    ScopedEngine(const ScopedEngine &) = delete;
    ScopedEngine &operator=(const ScopedEngine &) = delete;
    DeflateEngine *get() const { return engine_; }

private:
    DeflateEngine *engine_;
};

struct DeflateRun {
    std::string data;          // the entry's bytes as written to the archive
    uint32_t compressedSize;   // what DeflateStream returned
    uint16_t method;           // 8, or 0 after a whole-entry store
    uint16_t attributes;       // 1 text, 0 binary
    uint16_t flags;
    uint32_t crc;
    uint32_t delivered;
    int16_t error;             // the engine's failure afterwards
};

struct DeflateOptions {
    int level = 6;
    bool rewindable = true;    // false: the archive is a pipe
    int lineEndMode = 0;
    int32_t failOperation = 0; // fault injection, counted from the first read
    uint32_t failReadAfter = 0; // the first read after this many bytes fails
};

DeflateRun DeflateBuffer(const std::string &input, const DeflateOptions &options);
inline DeflateRun DeflateBuffer(const std::string &input, int level) {
    DeflateOptions options;
    options.level = level;
    return DeflateBuffer(input, options);
}

// Deflates the file at path with engine into memory: what a worker does.
// rewindable as the archive would be; the entry's whole store shows as the
// raw bytes.
std::string DeflateFileToMemory(DeflateEngine *engine, const std::string &path, int level, bool rewindable);

// zlib's raw inflate; ok is false when the stream is not valid or not whole.
std::string InflateRaw(const std::string &compressed, bool *ok);

struct Token {
    uint32_t length;    // 0 for a literal
    uint32_t distance;
    uint8_t literal;
};
struct Block {
    int type;           // 0 stored, 1 fixed, 2 dynamic
    bool last;
    std::vector<Token> tokens;
};
// Decodes a raw deflate stream into its blocks and tokens; ok false on error.
std::vector<Block> DecodeBlocks(const std::string &compressed, bool *ok);

// Seeded inputs of mixed structure: text, runs, copies and noise.
std::string MixedInput(uint32_t seed, size_t size);

}  // namespace pztest

#endif
