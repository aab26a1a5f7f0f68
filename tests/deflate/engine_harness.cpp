// The compression engine's test harness; see engine_harness.h.
#include "engine_harness.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

#include "deflate/deflate.h"
#include "deflate/engine_internal.h"
#include "platform/fault.h"
#include "platform/file_ops.h"
#include "run_state.h"
#include "support/test_support.h"

namespace pztest {

namespace {

// A few bytes written before the entry's data, as a local header would be,
// so that the archive can be stepped back over.
const std::string kPrefix = "PREFIX";

// Zero until DeflateBuffer stores failReadAfter here. The reader's signature has no parameter for
// a limit, so it travels through file scope.
uint32_t readLimit = 0;

// The real reader, failing once readLimit bytes have been delivered.
uint16_t ReadFailingLate(EntryInput *input, uint8_t *buffer, uint16_t size) {
    // The count is compared before reading, so a chunk that starts below the limit is still
    // requested at its full size, and the failure comes on the following call.
    if (input->delivered >= readLimit) return READ_CHUNK_FAILED;
    return ReadSourceChunk(input, buffer, size);
}

// Owned here and null until HarnessEngine first needs it. A pointer handed out earlier is dead
// once a call with fresh set has released the engine.
DeflateEngine *sharedEngine = nullptr;

}  // namespace

DeflateEngine *HarnessEngine(bool fresh) {
    if (fresh) {
        ReleaseEngine(sharedEngine);
        // Cleared so that the creation below runs, and so that no dead pointer stays behind if
        // that creation fails and throws.
        sharedEngine = nullptr;
    }
    if (!sharedEngine) sharedEngine = CreateEngine();
    if (!sharedEngine) throw std::runtime_error("no memory for an engine");
    return sharedEngine;
}

ScopedEngine::ScopedEngine() : engine_(CreateEngine()) {
    // A constructor that throws gets no destructor call; there is no engine to release at this
    // point, and get() on a finished object is never null.
    if (!engine_) throw std::runtime_error("no memory for an engine");
}

ScopedEngine::~ScopedEngine() { ReleaseEngine(engine_); }

DeflateRun DeflateBuffer(const std::string &input, const DeflateOptions &options) {
    TempDir dir;
    std::string inputName = dir / "input.bin";
    std::string outputName = dir / "output.bin";
    WriteFile(inputName, input);

    std::string piped;
    std::thread reader;
    // Opening a FIFO for writing blocks until somebody opens it for reading, and writes block once
    // the pipe is full, so the draining thread has to be running before OpenStream is called.
    if (!options.rewindable) {
        if (mkfifo(outputName.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
        reader = std::thread([&] {
            std::ifstream in(outputName, std::ios::binary);
            piped.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        });
    }
    Stream *output = OpenStream(outputName.c_str(), "wb");
    if (!output) throw std::runtime_error("cannot open output");
    WriteStream(kPrefix.data(), kPrefix.size(), output);

    DeflateEngine *engine = HarnessEngine();
    EntryInput entryInput;
    StartEntryInput(&entryInput, OpenInputFile(inputName.c_str()), static_cast<int16_t>(options.lineEndMode),
                    nullptr, nullptr);

    DeflateRun run{};
    run.method = 8;
    // Neither of the two values for text and binary, so an attribute the engine did not set can be
    // told apart from a result.
    run.attributes = 0xFFFF;
    run.flags = 8;
    int16_t level = static_cast<int16_t>(options.level);
    // Armed only after both files are open and the prefix is written, so those operations do not
    // use up the count.
    if (options.failOperation != 0) ArmFault(options.failOperation, 0);
    StartBitWriter(engine, &entryInput, StreamOutput(output));
    if (options.failReadAfter != 0) {
        readLimit = options.failReadAfter;
        engine->reader = ReadFailingLate;
    }
    ct_init(engine, level, &run.attributes, &run.method);
    PrepareMatcher(engine, level, &run.flags);
    run.compressedSize = DeflateStream(engine);
    // The engine outlives this call; with the failing reader left in place, a later run could stop
    // at this run's limit.
    engine->reader = ReadSourceChunk;
    // Disarmed before the closes below, so that the cleanup is not hit by the injected fault.
    if (options.failOperation != 0) DisarmFault();
    CloseInputFile(entryInput.handle);
    // The reader thread sees end of file only when the writing end is closed. Joining before this
    // close would wait forever, and piped may be read only after the join.
    CloseStream(output);
    if (reader.joinable()) reader.join();

    std::string written = options.rewindable ? ReadFile(outputName) : piped;
    // Catches an engine that stepped back past the start of its entry and overwrote what came
    // before. Output shorter than the prefix fails the comparison too.
    if (written.compare(0, kPrefix.size(), kPrefix) != 0) throw std::runtime_error("prefix lost");
    run.data = written.substr(kPrefix.size());
    run.crc = entryInput.crc;
    run.delivered = static_cast<uint32_t>(entryInput.delivered);
    run.error = engine->failure;
    return run;
}

namespace {

// The context behind the two callbacks below. It has to stay alive while the engine writes through
// the EntryOutput that points to it.
struct MemoryOutput {
    std::string bytes;
    bool rewindable;
};

bool AppendToMemory(void *context, const uint8_t *data, size_t count) {
    static_cast<MemoryOutput *>(context)->bytes.append(reinterpret_cast<const char *>(data), count);
    return true;
}

uint16_t MemoryRewindable(void *context) { return static_cast<MemoryOutput *>(context)->rewindable ? 1 : 0; }

}  // namespace

// Works only on the engine passed in and on locals, leaving the shared engine and the read limit
// alone. Unlike DeflateBuffer it throws on an engine failure, after the input has been closed.
std::string DeflateFileToMemory(DeflateEngine *engine, const std::string &path, int level, bool rewindable) {
    MemoryOutput memory{std::string(), rewindable};
    EntryInput input;
    StartEntryInput(&input, OpenInputFile(path.c_str()), 0, nullptr, nullptr);
    uint16_t attributes = 0xFFFF, method = 8, flags = 8;
    StartBitWriter(engine, &input, EntryOutput{&memory, AppendToMemory, MemoryRewindable});
    ct_init(engine, static_cast<int16_t>(level), &attributes, &method);
    PrepareMatcher(engine, static_cast<int16_t>(level), &flags);
    DeflateStream(engine);
    CloseInputFile(input.handle);
    if (engine->failure != 0) throw std::runtime_error("engine failed");
    return memory.bytes;
}

std::string InflateRaw(const std::string &compressed, bool *ok) {
    z_stream z{};
    *ok = false;
    // Negative window bits make zlib expect raw deflate data without header or checksum; 15 allows
    // the full 32 KB window.
    if (inflateInit2(&z, -15) != Z_OK) return "";
    std::string out;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(compressed.data()));
    z.avail_in = static_cast<uInt>(compressed.size());
    char chunk[65536];
    int status;
    // A full chunk may mean that more output is waiting, so the loop goes on even with no input
    // left. A truncated stream ends it without Z_STREAM_END, and bytes after the end leave
    // avail_in above zero; both leave ok false, with the output so far still returned.
    do {
        z.next_out = reinterpret_cast<Bytef *>(chunk);
        z.avail_out = sizeof chunk;
        status = inflate(&z, Z_NO_FLUSH);
        out.append(chunk, sizeof chunk - z.avail_out);
    } while (status == Z_OK && (z.avail_out == 0 || z.avail_in != 0));
    *ok = status == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return out;
}

namespace {

struct BitReader {
    const std::string &data;
    size_t position = 0;  // in bits
    bool overrun = false;
    // Takes bits from the low end of each byte, the first one becoming bit 0 of the value. From
    // byte 0xB5, Bits(1) gives 1 and then Bits(2) gives 2: a last block of type 2. Bits(0) gives 0
    // and does not move.
    uint32_t Bits(int count) {
        uint32_t value = 0;
        for (int n = 0; n < count; ++n) {
            size_t byte = position >> 3;
            if (byte >= data.size()) {
                // Stays set from here on, so callers may read several fields and test it once
                // afterwards.
                overrun = true;
                return 0;
            }
            value |= ((static_cast<uint8_t>(data[byte]) >> (position & 7)) & 1u) << n;
            ++position;
        }
        return value;
    }
};

// A canonical Huffman code for decoding, by code lengths.
struct Code {
    // Indexed by symbol, each from 0 to 15; 0 marks a symbol without a code.
    std::vector<int> lengths;
    std::vector<int> count, symbols;
    void Build() {
        count.assign(16, 0);
        for (int l : lengths) count[l]++;
        // Unused symbols take no place in the sorted table; counting them would shift next[1] and
        // everything after it.
        count[0] = 0;
        std::vector<int> next(16, 0);
        // next[l] is where the symbols of length l begin. Lengths {2, 1, 3, 3} give next[1] = 0,
        // next[2] = 1, next[3] = 2, and symbols becomes {1, 0, 2, 3}.
        for (int l = 1; l < 16; ++l) next[l] = next[l - 1] + count[l - 1];
        symbols.assign(lengths.size(), 0);
        for (size_t s = 0; s < lengths.size(); ++s)
            if (lengths[s]) symbols[next[lengths[s]]++] = static_cast<int>(s);
    }
    // Lengthens the code bit by bit; first is the lowest code of the current length and index the
    // place of its symbol. With the lengths {2, 1, 3, 3} and bits 1, 1, 0, code 1 is past the one
    // code of length 1, code 3 is past that of length 2, and at length 3 code and first are both
    // 6, giving symbols[2] = 2.
    int Decode(BitReader &in) const {
        int code = 0, first = 0, index = 0;
        for (int l = 1; l < 16; ++l) {
            // Huffman codes arrive highest bit first, the reverse of the numbers Bits assembles,
            // so they are read singly and shifted.
            code |= static_cast<int>(in.Bits(1));
            int n = count[l];
            if (code - n < first) return symbols[index + (code - first)];
            index += n;
            first = (first + n) << 1;
            code <<= 1;
        }
        // No code of up to 15 bits fits, as happens with an incomplete or empty code.
        return -1;
    }
};

const int kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                             31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const int kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const int kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                           193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const int kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

}  // namespace

// A block is added only when complete, so on error the result holds the blocks before the bad one.
// Distances are not checked against the data produced so far, nor is anything after the last block
// looked at.
std::vector<Block> DecodeBlocks(const std::string &compressed, bool *ok) {
    std::vector<Block> blocks;
    BitReader in{compressed};
    *ok = false;
    for (;;) {
        Block block;
        block.last = in.Bits(1) != 0;
        block.type = static_cast<int>(in.Bits(2));
        if (block.type == 0) {
            // Stored data starts on a byte boundary: position 3 moves to 8, while 8 stays.
            in.position = (in.position + 7) & ~static_cast<size_t>(7);
            uint32_t length = in.Bits(16);
            uint32_t check = in.Bits(16);
            if ((length ^ 0xFFFF) != check) return blocks;
            for (uint32_t n = 0; n < length; ++n) block.tokens.push_back({0, 0, static_cast<uint8_t>(in.Bits(8))});
        } else if (block.type == 1 || block.type == 2) {
            Code literals, distances;
            if (block.type == 1) {
                literals.lengths.assign(288, 8);
                for (int n = 144; n < 256; ++n) literals.lengths[n] = 9;
                for (int n = 256; n < 280; ++n) literals.lengths[n] = 7;
                distances.lengths.assign(30, 5);
            } else {
                int hlit = static_cast<int>(in.Bits(5)) + 257;
                int hdist = static_cast<int>(in.Bits(5)) + 1;
                int hclen = static_cast<int>(in.Bits(4)) + 4;
                // Lengths are sent in this order and may stop early; with hclen 4 only symbols 16,
                // 17, 18 and 0 get one, and the rest keep 0.
                static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
                Code lengthCode;
                lengthCode.lengths.assign(19, 0);
                for (int n = 0; n < hclen; ++n) lengthCode.lengths[order[n]] = static_cast<int>(in.Bits(3));
                lengthCode.Build();
                // Both sets of lengths are read as one list, because a repeat may run across the
                // border between them.
                std::vector<int> all;
                while (static_cast<int>(all.size()) < hlit + hdist) {
                    int symbol = lengthCode.Decode(in);
                    if (symbol < 0 || in.overrun) return blocks;
                    if (symbol < 16) {
                        all.push_back(symbol);
                    } else if (symbol == 16) {
                        if (all.empty()) return blocks;
                        int repeat = 3 + static_cast<int>(in.Bits(2));
                        all.insert(all.end(), repeat, all.back());
                    } else if (symbol == 17) {
                        all.insert(all.end(), 3 + in.Bits(3), 0);
                    } else {
                        all.insert(all.end(), 11 + in.Bits(7), 0);
                    }
                }
                // The final repeat can overshoot the announced total.
                if (static_cast<int>(all.size()) != hlit + hdist) return blocks;
                literals.lengths.assign(all.begin(), all.begin() + hlit);
                distances.lengths.assign(all.begin() + hlit, all.end());
            }
            literals.Build();
            distances.Build();
            for (;;) {
                int symbol = literals.Decode(in);
                if (symbol < 0 || in.overrun) return blocks;
                if (symbol < 256) {
                    block.tokens.push_back({0, 0, static_cast<uint8_t>(symbol)});
                } else if (symbol == 256) {
                    break;
                } else {
                    int code = symbol - 257;
                    // The fixed code has symbols 286 and 287, which would index past the end of
                    // the length tables.
                    if (code >= 29) return blocks;
                    uint32_t length = static_cast<uint32_t>(kLengthBase[code]) + in.Bits(kLengthExtra[code]);
                    int d = distances.Decode(in);
                    if (d < 0 || d >= 30) return blocks;
                    // Symbol 265 is code 8: base 11 plus an extra bit of 1 is length 12. Distance
                    // code 4 with an extra bit of 1 is 5 + 1 = 6. An overrun here is caught after
                    // the next literal is decoded.
                    uint32_t distance = static_cast<uint32_t>(kDistBase[d]) + in.Bits(kDistExtra[d]);
                    block.tokens.push_back({length, distance, 0});
                }
            }
        } else {
            return blocks;
        }
        // Needed for stored blocks, whose bytes past the end of the data would otherwise pass as
        // zeros.
        if (in.overrun) return blocks;
        bool last = block.last;
        blocks.push_back(std::move(block));
        if (last) break;
    }
    *ok = true;
    return blocks;
}

// The standard fixes the sequence mt19937 yields, so a seed and size give the same bytes on every
// platform. Adding, removing or reordering a draw changes the inputs and with them the recorded
// digests.
std::string MixedInput(uint32_t seed, size_t size) {
    std::mt19937 random(seed);
    static const char *words[] = {"the ", "engine ", "window ", "match ", "\n", "deflate ", "block ", "tree ",
                                  "of ", "and ", "0123456789", "\t", "CRC ", "zip "};
    std::string out;
    while (out.size() < size) {
        switch (random() % 5) {
        case 0:  // words
            for (int n = static_cast<int>(random() % 40); n > 0; --n) out += words[random() % 14];
            break;
        case 1: {  // a run of one byte
            // The byte is drawn first: the inputs (and the recorded digests)
            // must not hang on the order in which a compiler evaluates
            // arguments.
            char byte = static_cast<char>(random());
            out.append(random() % 300 + 1, byte);
            break;
        }
        case 2:  // a copy from earlier, near or far
            if (!out.empty()) {
                // Half the copies lie within 64 bytes; the others reach up to 40000, beyond the
                // 32768 a deflate match can span.
                size_t distance = random() % 2 ? random() % 64 + 1 : random() % 40000 + 1;
                if (distance > out.size()) distance = out.size();
                size_t length = random() % 300 + 3;
                size_t from = out.size() - distance;
                // Copied byte by byte because the source may overlap what is being added: distance
                // 1 and length 5 repeat the last byte five times.
                for (size_t n = 0; n < length; ++n) out += out[from + n];
            }
            break;
        case 3:  // noise
            for (int n = static_cast<int>(random() % 200); n > 0; --n) out += static_cast<char>(random());
            break;
        default:  // small alphabet
            for (int n = static_cast<int>(random() % 500); n > 0; --n) out += static_cast<char>('a' + random() % 4);
            break;
        }
    }
    // The last piece usually overshoots; the cut makes a shorter input a prefix of a longer one
    // from the same seed.
    out.resize(size);
    return out;
}

}  // namespace pztest
