// Huffman trees and code tables of the deflate format: the fixed codes, the
// tables from match lengths and distances to codes, the per-block trees with
// their capped code lengths, canonical codes and costs, and the run-length
// coding of a tree's code lengths.
#include "deflate/engine_internal.h"
#include "platform/memory.h"

// Turns symbol frequencies into the prefix codes of a deflate block and codes the code lengths
// themselves as runs. The fixed tables are built at compile time, and InitTrees ties each tree of
// the engine to its extra bits, limits and fixed counterpart. MakeHuffmanTree then works from the
// frequencies to lengths, costs and codes, with heap, heapKey, depth and lengthCounts as scratch
// shared by the trees, so an engine builds one tree at a time. For the run-length part,
// CountLengthRuns must come first, then MakeHuffmanTree on the bit length tree, and only then
// WriteLengthRuns.
constexpr uint16_t LengthExtraBits[LENGTH_CODES] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t DistanceExtraBits[DISTANCE_CODES] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The widths for 16, 17 and 18 must match the count fields WriteLengthRuns puts after those codes,
// since the cost of the bit length tree is summed from this table.
constexpr uint16_t BitLengthExtraBits[BIT_LENGTH_CODES] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                       0, 0, 0, 0, 0, 0, 2, 3, 7};
// Deflate sends the lengths of the bit length codes in this order, with the rarely used ones last,
// so that a tail of zeros can be left off.
constexpr uint8_t BitLengthOrder[BIT_LENGTH_CODES] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                  11, 4,  12, 3, 13, 2, 14, 1, 15};

namespace {

// Canonical codes for symbols 0..largest of tree, from the counts of each
// code length.
constexpr void AssignCodes(TreeNode *tree, int largest, const uint16_t *lengthCounts) {
    uint16_t nextCode[MAX_CODE_BITS + 1] = {};
    uint32_t code = 0;
    // The first code of each length follows the last one of the length before, with a zero bit
    // appended. Lengths 2, 1, 3, 3 give first codes 0, 2 and 6 for one, two and three bits, so the
    // symbols get 10, 0, 110 and 111.
    for (int bits = 1; bits <= MAX_CODE_BITS; ++bits) {
        code = (code + (bits == 1 ? 0 : lengthCounts[bits - 1])) << 1;
        nextCode[bits] = static_cast<uint16_t>(code);
    }
    for (int n = 0; n <= largest; ++n) {
        int length = tree[n].length;
        if (length == 0) continue;
        // Deflate sends a Huffman code from its top bit on but other fields from their lowest bit,
        // so codes are stored mirrored and go out like any other value.
        tree[n].code = MirrorBits(nextCode[length]++, static_cast<uint16_t>(length));
    }
}

constexpr FixedTables BuildFixedTables() {
    FixedTables t{};
    int length = 0;
    // Indexed by match length minus 3. These 28 codes fill all 256 entries, the last of them
    // covering 224 to 255, so entry 255 has to be overwritten after the loop.
    for (int code = 0; code < LENGTH_CODES - 1; ++code) {
        t.lengthBase[code] = static_cast<uint16_t>(length);
        for (int n = 0; n < (1 << LengthExtraBits[code]); ++n) t.lengthCode[length++] = static_cast<uint8_t>(code);
    }
    t.lengthBase[LENGTH_CODES - 1] = 255;
    // Length 258 has a code of its own, though 28 extra-bit values reach it.
    t.lengthCode[255] = LENGTH_CODES - 1;

    int distance = 0;
    for (int code = 0; code < 16; ++code) {
        t.distanceBase[code] = static_cast<uint16_t>(distance);
        for (int n = 0; n < (1 << DistanceExtraBits[code]); ++n)
            t.distanceCode[distance++] = static_cast<uint8_t>(code);
    }
    // The first 16 codes cover distances 0 to 255, counted from zero. From here on a code spans
    // whole multiples of 128, so the upper half of the table is indexed by distance >> 7, starting
    // at 2. Distance 1000 is looked up as 999: 999 >> 7 is 7, which gives code 19 with base 768
    // and 231 in the extra bits.
    distance >>= 7;
    for (int code = 16; code < DISTANCE_CODES; ++code) {
        t.distanceBase[code] = static_cast<uint16_t>(distance << 7);
        for (int n = 0; n < (1 << (DistanceExtraBits[code] - 7)); ++n)
            t.distanceCode[256 + distance++] = static_cast<uint8_t>(code);
    }

    uint16_t lengthCounts[MAX_CODE_BITS + 1] = {};
    int n = 0;
    for (; n <= 143; ++n) t.literalTree[n].length = 8, lengthCounts[8]++;
    for (; n <= 255; ++n) t.literalTree[n].length = 9, lengthCounts[9]++;
    for (; n <= 279; ++n) t.literalTree[n].length = 7, lengthCounts[7]++;
    // Symbols 286 and 287 never occur in data but must be counted: they make 152 codes of eight
    // bits, so that the nine-bit codes start at (48 + 152) << 1 = 400.
    for (; n <= 287; ++n) t.literalTree[n].length = 8, lengthCounts[8]++;
    AssignCodes(t.literalTree, LITERAL_SYMBOLS + 1, lengthCounts);

    for (int d = 0; d < DISTANCE_CODES; ++d) {
        t.distanceTree[d].length = 5;
        t.distanceTree[d].code = MirrorBits(static_cast<uint16_t>(d), 5);
    }
    return t;
}

}  // namespace

// constinit forces the tables to be built at compile time, so they are ready before any other
// static initializer runs.
constinit const FixedTables Fixed = BuildFixedTables();

void InitTrees(DeflateEngine *e) {
    // Extra bits start at symbol LITERALS + 1, the first length code; literals and the end of
    // block have none.
    e->literalDescriptor = {e->literalTree, Fixed.literalTree, LengthExtraBits, LITERALS + 1,
                            LITERAL_SYMBOLS, MAX_CODE_BITS,     -1};
    e->distanceDescriptor = {e->distanceTree,  Fixed.distanceTree, DistanceExtraBits, 0,
                             DISTANCE_CODES, MAX_CODE_BITS,      -1};
    // There is no fixed tree to compare with here, and the null keeps this tree out of fixedCost.
    e->bitLengthDescriptor = {e->bitLengthTree, nullptr, BitLengthExtraBits, 0, BIT_LENGTH_CODES,
                              MAX_BIT_LENGTH_BITS, -1};
}

void ct_init(DeflateEngine *e, int16_t level, uint16_t *attributes, uint16_t *method) {
    e->block.attributes = attributes;
    e->block.method = method;
    e->block.compressedBits = 0;
    e->block.level = level;
    // An engine that already has its buffer keeps it, so repeated calls allocate once.
    if (e->symbolBuffer == nullptr)
        e->symbolBuffer = static_cast<uint32_t *>(AllocMemory(LITERAL_BUFFER_SIZE * sizeof(uint32_t)));
    if (e->symbolBuffer == nullptr) {
        FailEngine(e, ERR_MEMORY, "no memory for the block buffers");
        return;
    }
    ResetBlockState(e);
}

// The nodes' order comes from heapKey, which MakeHuffmanTree keeps for the
// nodes of tree in the heap.
void SiftHeap(DeflateEngine *e, int k) {
    int *heap = e->heap;
    uint32_t *heapKey = e->heapKey;
    const int heapLength = e->heapLength;
    int v = heap[k];
    // The moving node is held aside and written once at the end; heap and heapKey must shift
    // together or the keys no longer belong to their nodes.
    uint32_t key = heapKey[k];
    int j = k << 1;
    while (j <= heapLength) {
        uint32_t childKey = heapKey[j];
        if (j < heapLength) {
            // Chosen without a branch: which child is smaller is a coin toss.
            uint32_t rightKey = heapKey[j + 1];
            // On a tie the right child wins, and below, a node equal to its child stays put. These
            // choices decide the shape of the tree among equal frequencies, so changing them
            // changes the output bytes.
            bool right = rightKey <= childKey;
            j += right;
            childKey = right ? rightKey : childKey;
        }
        if (key <= childKey) break;
        heap[k] = heap[j];
        heapKey[k] = childKey;
        k = j;
        j <<= 1;
    }
    heap[k] = v;
    heapKey[k] = key;
}

// Expects heap[heapTop..HEAP_SIZE - 1] to hold the finished nodes with the root first and parents
// ahead of their children, as MakeHuffmanTree leaves them. One pass down that list then gives
// every depth.
void AssignCodeLengths(DeflateEngine *e, TreeDescriptor *descriptor) {
    const int *heap = e->heap;
    uint16_t *lengthCounts = e->lengthCounts;
    TreeNode *tree = descriptor->nodes;
    const TreeNode *fixed = descriptor->fixedTree;
    const uint16_t *extraBits = descriptor->extraBits;
    int base = descriptor->extraBase;
    int maxLength = descriptor->maxLength;
    int largest = descriptor->largestUsed;
    int overflow = 0;

    for (int bits = 0; bits <= MAX_CODE_BITS; ++bits) lengthCounts[bits] = 0;
    tree[heap[e->heapTop]].length = 0;

    int h;
    for (h = e->heapTop + 1; h < HEAP_SIZE; ++h) {
        int n = heap[h];
        int bits = tree[tree[n].parent].length + 1;
        // Inner nodes are clamped and counted as well, so that their children are measured from
        // the clamped depth.
        if (bits > maxLength) bits = maxLength, ++overflow;
        tree[n].length = static_cast<uint16_t>(bits);
        // Numbers above largest are inner nodes, which get no code.
        if (n > largest) continue;
        lengthCounts[bits]++;
        int extra = n >= base ? extraBits[n - base] : 0;
        uint32_t f = tree[n].freq;
        e->dynamicCost += f * static_cast<uint32_t>(bits + extra);
        if (fixed) e->fixedCost += f * static_cast<uint32_t>(fixed[n].length + extra);
    }
    if (overflow == 0) return;

    // Each round moves a leaf from the deepest level above the limit one down and puts an overlong
    // leaf beside it. With a limit of 3, frequencies 1, 1, 2, 4, 8 want lengths 4, 4, 3, 2, 1;
    // clamping counts 1, 1, 3 leaves at lengths 1 to 3, too many for a prefix code. One round
    // makes that 1, 0, 4, which fits exactly.
    do {
        int bits = maxLength - 1;
        while (lengthCounts[bits] == 0) --bits;
        lengthCounts[bits]--;
        lengthCounts[bits + 1] += 2;
        lengthCounts[maxLength]--;
        overflow -= 2;
    } while (overflow > 0);

    h = HEAP_SIZE;
    // Only the counts were mended, so lengths are dealt out again from the least frequent leaf up,
    // the longest first. In the example the symbol of frequency 4 goes from 2 bits to 3.
    for (int bits = maxLength; bits != 0; --bits) {
        int n = lengthCounts[bits];
        while (n != 0) {
            int m = heap[--h];
            if (m > largest) continue;
            if (tree[m].length != bits) {
                // The first pass already charged the old length, so only the difference is added;
                // it is negative when a clamped leaf moves up.
                e->dynamicCost += static_cast<uint32_t>((bits - static_cast<int>(tree[m].length)) *
                                                     static_cast<int>(tree[m].freq));
                tree[m].length = static_cast<uint16_t>(bits);
            }
            --n;
        }
    }
}

void MakeHuffmanTree(DeflateEngine *e, TreeDescriptor *descriptor) {
    int *heap = e->heap;
    uint32_t *heapKey = e->heapKey;
    uint8_t *depth = e->depth;
    int &heapLength = e->heapLength;
    int &heapTop = e->heapTop;
    // Frequency in the high bits and depth in the low eight let one comparison order by frequency,
    // then by the shallower subtree, which keeps codes short.
    auto keyOf = [&](const TreeNode *tree, int n) { return (static_cast<uint32_t>(tree[n].freq) << 8) | depth[n]; };
    TreeNode *tree = descriptor->nodes;
    const TreeNode *fixed = descriptor->fixedTree;
    int symbols = descriptor->symbolCount;
    int largest = -1;

    heapLength = 0;
    heapTop = HEAP_SIZE;
    for (int n = 0; n < symbols; ++n) {
        if (tree[n].freq != 0) {
            heap[++heapLength] = largest = n;
            depth[n] = 0;
            heapKey[heapLength] = keyOf(tree, n);
        } else {
            tree[n].length = 0;
        }
    }
    // Every tree gets at least two codes, so that each has a valid prefix
    // code; the added symbols are never sent and cost nothing.
    while (heapLength < 2) {
        // With no symbol used, 0 and 1 are added; with only symbol 5 used, 0 is added.
        int added = heap[++heapLength] = (largest < 2 ? ++largest : 0);
        tree[added].freq = 1;
        depth[added] = 0;
        heapKey[heapLength] = keyOf(tree, added);
        // With two symbols in the tree each gets one bit, which AssignCodeLengths will charge; it
        // is taken off in advance.
        e->dynamicCost--;
        if (fixed) e->fixedCost -= fixed[added].length;
    }
    descriptor->largestUsed = static_cast<int16_t>(largest);

    for (int k = heapLength / 2; k >= 1; --k) SiftHeap(e, k);

    // Inner nodes are numbered from symbolCount up, so they never clash with a symbol.
    int node = symbols;
    do {
        int n = heap[1];
        heap[1] = heap[heapLength];
        heapKey[1] = heapKey[heapLength--];
        SiftHeap(e, 1);
        int m = heap[1];
        // The heap shrinks at the front of the array while finished nodes pile up from its end,
        // least frequent last.
        heap[--heapTop] = n;
        heap[--heapTop] = m;
        tree[node].freq = static_cast<uint16_t>(tree[n].freq + tree[m].freq);
        depth[node] = static_cast<uint8_t>((depth[n] >= depth[m] ? depth[n] : depth[m]) + 1);
        tree[n].parent = tree[m].parent = static_cast<uint16_t>(node);
        heapKey[1] = keyOf(tree, node);
        heap[1] = node++;
        SiftHeap(e, 1);
    } while (heapLength >= 2);
    heap[--heapTop] = heap[1];

    AssignCodeLengths(e, descriptor);
    // Codes come last because AssignCodeLengths may still change lengthCounts.
    AssignCodes(tree, largest, e->lengthCounts);
}

// Must split runs exactly as WriteLengthRuns does, or symbols would be sent that got no code.
void CountLengthRuns(DeflateEngine *e, TreeNode *tree, int largest) {
    TreeNode *bitLengthTree = e->bitLengthTree;
    int previous = -1;
    int next = tree[0].length;
    int count = 0;
    int maxRun = 7, minRun = 4;
    if (next == 0) maxRun = 138, minRun = 3;
    // No real length equals the guard, so the last run ends at largest. WriteLengthRuns reads this
    // entry too and relies on it being set here.
    tree[largest + 1].length = 0xFFFF;  // guard

    for (int n = 0; n <= largest; ++n) {
        int current = next;
        next = tree[n + 1].length;
        // Ten lengths of 8 are split into a run of 7 (one plain 8 and a repeat of 6) and a run of
        // 3 (a repeat alone).
        if (++count < maxRun && current == next) continue;
        if (count < minRun) {
            bitLengthTree[current].freq = static_cast<uint16_t>(bitLengthTree[current].freq + count);
        } else if (current != 0) {
            if (current != previous) bitLengthTree[current].freq++;
            bitLengthTree[16].freq++;
        } else if (count <= 10) {
            bitLengthTree[17].freq++;
        } else {
            bitLengthTree[18].freq++;
        }
        count = 0;
        previous = current;
        // After a full run of the same length, the next needs no plain copy first, so its limits
        // drop from 4..7 to 3..6.
        if (next == 0) maxRun = 138, minRun = 3;
        else if (current == next) maxRun = 6, minRun = 3;
        else maxRun = 7, minRun = 4;
    }
}

void WriteLengthRuns(DeflateEngine *e, TreeNode *tree, int largest) {
    const TreeNode *bitLengthTree = e->bitLengthTree;
    int previous = -1;
    int next = tree[0].length;
    int count = 0;
    int maxRun = 7, minRun = 4;
    if (next == 0) maxRun = 138, minRun = 3;

    for (int n = 0; n <= largest; ++n) {
        int current = next;
        next = tree[n + 1].length;
        if (++count < maxRun && current == next) continue;
        if (count < minRun) {
            do PutBits(e, bitLengthTree[current].code, bitLengthTree[current].length);
            while (--count != 0);
        } else if (current != 0) {
            // Code 16 repeats the length sent before it, so a new length goes out once by itself.
            // That leaves 3 to 6 repeats, which fit two bits as 0 to 3.
            if (current != previous) {
                PutBits(e, bitLengthTree[current].code, bitLengthTree[current].length);
                --count;
            }
            PutBits(e, bitLengthTree[16].code, bitLengthTree[16].length);
            PutBits(e, static_cast<uint32_t>(count - 3), 2);
        } else if (count <= 10) {
            PutBits(e, bitLengthTree[17].code, bitLengthTree[17].length);
            PutBits(e, static_cast<uint32_t>(count - 3), 3);
        } else {
            // Eleven zeros are sent as 0 and the longest run, 138, as 127, the most seven bits
            // hold.
            PutBits(e, bitLengthTree[18].code, bitLengthTree[18].length);
            PutBits(e, static_cast<uint32_t>(count - 11), 7);
        }
        count = 0;
        previous = current;
        if (next == 0) maxRun = 138, minRun = 3;
        else if (current == next) maxRun = 6, minRun = 3;
        else maxRun = 7, minRun = 4;
    }
}
