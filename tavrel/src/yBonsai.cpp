/*
 * Keeps entries of fixed or varying size in key order in a B-tree; a yOki object supplies
 * comparison, sizes and printing. Lookups descend from the root with a binary search in each node.
 * An insert goes in where the descent ended and may split nodes upwards; a delete takes an entry
 * out of a bottom node and may borrow or merge upwards. Walks need no stack because nodes know
 * their parents. Entries are copied bytes that move when the tree changes, so neither pointers to
 * them nor open partial-key searches may be used across a change.
 */
#include "yBonsai.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {
// Set once a node is fully built and cleared before it is freed; CheckNode refuses a node without
// it.
constexpr uint32_t kNodeTag = 'bonM';
constexpr int kMaxDepth = 64;  // far above any tree that fits in memory
const char kBlanks[] =
    "                                                                                "
    "                                            ";  // 31 levels of four
}  // namespace

const char* yOki::PrintIndent(long level) {
    if (level < 0) level = 0;
    if (level > 31) level = 31;
    // Points into the tail of the shared blanks, so nothing is allocated or freed: level 2 starts
    // 8 characters before the terminator.
    return kBlanks + (sizeof kBlanks - 1) - 4 * level;
}

// Entries lie in key order, back to back, in one data block; offset[i] is where entry i starts.
// Child slot i lies left of entry i. Arrays have room for one entry over the maximum, so that a
// node may overflow for a moment before it splits.
class yBonsaiNode {
public:
    yBonsai* tree = nullptr;
    yBonsaiNode** child = nullptr;
    yBonsaiNode* parent = nullptr;
    uint32_t* offset = nullptr;
    uint8_t* data = nullptr;
    uint32_t used = 0;
    uint32_t capacity = 0;
    uint16_t count = 0;
    uint32_t tag = 0;

    uint8_t* Entry(int i) const { return data + offset[i]; }
    // The last entry ends at used, the others where the next one starts. With offsets 0 and 5 and
    // used 12 the sizes are 5 and 7. Read a size before changing count, used or the offsets.
    uint32_t SizeOf(int i) const { return (i + 1 < count ? offset[i + 1] : used) - offset[i]; }
};

// State of a partial-key search; node and index name the entry that the next call will return. The
// key is held by pointer only, so the caller must keep it alive until the search is over.
struct yBonsaiPartial {
    const void* key;
    long mode;
    yBonsaiNode* node;
    int index;
    bool finished;
};

struct yBonsaiOps {
    using Node = yBonsaiNode;

    static Node* NewNode(yBonsai* tree) {
        Node* n = new (std::nothrow) Node;
        if (!n) return nullptr;
        n->tree = tree;
        // calloc makes every child slot null, which the descents and CheckNode rely on. There is
        // one more child than entries, and one more of each for the overflow.
        n->child = static_cast<Node**>(std::calloc(tree->max_ + 2, sizeof(Node*)));
        n->offset = static_cast<uint32_t*>(std::calloc(tree->max_ + 1, sizeof(uint32_t)));
        if (!n->child || !n->offset) {
            FreeNode(n);
            return nullptr;
        }
        n->tag = kNodeTag;
        return n;
    }

    static void FreeNode(Node* n) {
        if (!n) return;
        n->tag = 0;
        std::free(n->child);
        std::free(n->offset);
        std::free(n->data);
        delete n;
    }

    // Children go before their node, since the node holds the only links to them. Slot count is
    // included because there is one more child than entries.
    static void FreeTree(Node* n, int depth = 0) {
        if (!n || depth > kMaxDepth) return;
        for (int i = 0; i <= n->count; ++i) FreeTree(n->child[i], depth + 1);
        FreeNode(n);
    }

    // Doubles from 64, so 100 bytes get 128. Growth may move the block and invalidates pointers
    // from Entry; on failure the old block stays in place and valid.
    static bool Reserve(Node* n, uint32_t bytes) {
        if (bytes <= n->capacity) return true;
        uint32_t cap = n->capacity ? n->capacity : 64;
        while (cap < bytes) cap *= 2;
        auto* grown = static_cast<uint8_t*>(std::realloc(n->data, cap));
        if (!grown) return false;
        n->data = grown;
        n->capacity = cap;
        return true;
    }

    // Inserts entry bytes at position pos with a null child slot right of it.
    static bool InsertEntry(Node* n, int pos, const void* bytes, uint32_t size) {
        // Space is secured before anything moves, so a failure leaves the node as it was. The
        // bytes must not lie in this node's own block, which may move here.
        if (!Reserve(n, n->used + size)) return false;
        const uint32_t at = pos < n->count ? n->offset[pos] : n->used;
        std::memmove(n->data + at + size, n->data + at, n->used - at);
        std::memcpy(n->data + at, bytes, size);
        n->used += size;
        // Runs from the top down so that no offset is overwritten before it is read. Putting 3
        // bytes at position 1 of offsets 0 and 5 gives 0, 5 and 8.
        for (int i = n->count; i > pos; --i) n->offset[i] = n->offset[i - 1] + size;
        n->offset[pos] = at;
        for (int i = n->count + 1; i > pos + 1; --i) n->child[i] = n->child[i - 1];
        n->child[pos + 1] = nullptr;
        ++n->count;
        return true;
    }

    // Removes entry i with the child slot right of it (drop_right) or left of it.
    static void RemoveEntry(Node* n, int i, bool drop_right) {
        // The size is taken first because SizeOf depends on the offsets and used, which change
        // below. The child in the dropped slot is not freed; the caller has moved or released it.
        const uint32_t at = n->offset[i], size = n->SizeOf(i);
        std::memmove(n->data + at, n->data + at + size, n->used - at - size);
        n->used -= size;
        for (int j = i; j + 1 < n->count; ++j) n->offset[j] = n->offset[j + 1] - size;
        for (int j = drop_right ? i + 1 : i; j < n->count; ++j) n->child[j] = n->child[j + 1];
        n->child[n->count] = nullptr;
        --n->count;
    }

    // Replaces the bytes of entry i, keeping its child slots.
    static bool ReplaceEntry(Node* n, int i, const void* bytes, uint32_t size) {
        const uint32_t at = n->offset[i], old = n->SizeOf(i);
        if (size > old && !Reserve(n, n->used + size - old)) return false;
        // The tail moves before the new bytes are written, which could otherwise run over the next
        // entry. As in InsertEntry, the bytes must come from outside this block.
        std::memmove(n->data + at + size, n->data + at + old, n->used - at - old);
        std::memcpy(n->data + at, bytes, size);
        n->used = n->used - old + size;
        // Unsigned wrap-around cancels out, so this also holds when the entry shrinks.
        for (int j = i + 1; j < n->count; ++j) n->offset[j] = n->offset[j] - old + size;
        return true;
    }

    // Sets the link in both directions; Next, Split and Underflow climb by parent, so a moved
    // child must go through here. A null child is allowed.
    static void SetChild(Node* n, int slot, Node* c) {
        n->child[slot] = c;
        if (c) c->parent = n;
    }

    // Parents do not record positions, so this scans the slots. Slot s lies left of the parent's
    // entry s, hence the slot also tells which separator follows the node.
    static int SlotInParent(const Node* n) {
        const Node* p = n->parent;
        if (!p) return -1;
        for (int i = 0; i <= p->count; ++i)
            if (p->child[i] == n) return i;
        return -1;
    }

    // Binary search in one node: found (true, index) or the child slot to descend.
    static bool SearchNode(yBonsai* t, const Node* n, const void* key, long mode, int* pos) {
        int lo = 0, hi = n->count - 1;
        while (lo <= hi) {
            const int mid = lo + (hi - lo) / 2;
            // The key is the first argument, so a positive result means that it lies after the
            // entry. All entries before lo are smaller and all after hi are greater, which makes
            // lo the child slot on a miss.
            const long c = t->oki_->Compare(key, n->Entry(mid), mode);
            if (c == 0) {
                *pos = mid;
                return true;
            }
            if (c > 0)
                lo = mid + 1;
            else
                hi = mid - 1;
        }
        *pos = lo;
        return false;
    }

    // Finds the entry equal to key, or the node and position where it would be inserted.
    static bool Locate(yBonsai* t, const void* key, long mode, Node** node, int* pos) {
        Node* n = t->root_;
        *node = nullptr;
        *pos = 0;
        // The depth limit ends the descent even if a damaged tree runs in a circle.
        for (int depth = 0; n && depth <= kMaxDepth; ++depth) {
            *node = n;
            if (SearchNode(t, n, key, mode, pos)) return true;
            n = n->child[*pos];
        }
        return false;
    }

    static void CopyOut(yBonsai* t, const Node* n, int i, void* out, uint16_t* size) {
        const uint32_t real = n->SizeOf(i);
        if (t->static_size_) {
            if (out) std::memcpy(out, n->Entry(i), t->static_size_);
            if (size) *size = t->static_size_;
            return;
        }
        // For entries of varying size, size carries the room in and the real size out. With room
        // for 4 and an entry of 10, 4 bytes are copied and size becomes 10, which tells the caller
        // it was cut. Without size nothing is copied.
        if (!size) return;
        const uint32_t n_copy = *size < real ? *size : real;
        if (out) std::memcpy(out, n->Entry(i), n_copy);
        *size = static_cast<uint16_t>(real);
    }

    // Splits an overflowing node (max + 1 entries): entries 0..m stay, m + 1 moves up,
    // m + 2..max go to a new right node. Repeats upwards.
    static bool Split(yBonsai* t, Node* n) {
        while (n->count > t->max_) {
            // With max_ 4 an overflowing node has 5 entries: m is 1, so entries 0 and 1 stay, 2
            // moves up and 3 and 4 go right. Both halves then hold at least min_.
            const int m = (t->max_ - 1) / 2;
            Node* r = NewNode(t);
            if (!r) return false;
            // Reserving the right half's bytes at once means that the inserts below need no
            // further memory.
            if (!Reserve(r, n->used - n->offset[m + 2])) {
                FreeNode(r);
                return false;
            }
            // A new entry brings a null slot on its right, so slot 0 is set by hand and each
            // insert is followed by its right child.
            SetChild(r, 0, n->child[m + 2]);
            for (int i = m + 2; i < n->count; ++i) {
                InsertEntry(r, r->count, n->Entry(i), n->SizeOf(i));
                SetChild(r, r->count, n->child[i + 1]);
            }
            // Copied before the node is cut, because SizeOf would no longer be right for it
            // afterwards.
            std::vector<uint8_t> median(n->Entry(m + 1), n->Entry(m + 1) + n->SizeOf(m + 1));
            for (int i = m + 2; i <= n->count; ++i) n->child[i] = nullptr;
            n->used = n->offset[m + 1];
            n->count = static_cast<uint16_t>(m + 1);

            Node* p = n->parent;
            if (!p) {
                p = NewNode(t);
                if (!p || !InsertEntry(p, 0, median.data(), median.size())) {
                    FreeNode(p);
                    return false;
                }
                SetChild(p, 0, n);
                SetChild(p, 1, r);
                t->root_ = p;
                return true;
            }
            // The median goes in at the node's own slot, which leaves the node on its left and
            // opens a null slot on its right for the new sibling.
            const int slot = SlotInParent(n);
            if (!InsertEntry(p, slot, median.data(), median.size())) return false;
            SetChild(p, slot + 1, r);
            n = p;
        }
        return true;
    }

    static void LeftmostOf(Node* n, Node** node, int* index) {
        while (n->child[0]) n = n->child[0];
        *node = n;
        *index = 0;
    }

    static void RightmostOf(Node* n, Node** node, int* index) {
        while (n->child[n->count]) n = n->child[n->count];
        *node = n;
        *index = n->count - 1;
    }

    // In-order successor of (n, i); false at the end.
    static bool Next(Node** node, int* index) {
        Node* n = *node;
        const int i = *index;
        // The successor is the leftmost entry of the right subtree if there is one, else the next
        // entry here, else the first ancestor entry that has this subtree on its left.
        if (n->child[i + 1] && n->child[i + 1]->count) {
            LeftmostOf(n->child[i + 1], node, index);
            return true;
        }
        if (i + 1 < n->count) {
            *index = i + 1;
            return true;
        }
        while (n->parent) {
            const int slot = SlotInParent(n);
            n = n->parent;
            // Slot count is the last child, with no entry after it, so the climb goes on. When it
            // runs out, the caller's node and index are unchanged.
            if (slot < n->count) {
                *node = n;
                *index = slot;
                return true;
            }
        }
        return false;
    }

    static bool First(yBonsai* t, Node** node, int* index) {
        if (!t->root_ || t->root_->count == 0) return false;
        LeftmostOf(t->root_, node, index);
        return true;
    }

    // Frees the root when it holds nothing: its only child (if any) becomes the root.
    static void ShrinkRoot(yBonsai* t) {
        Node* root = t->root_;
        if (!root || root->count > 0) return;
        t->root_ = root->child[0];
        // The new root must have no parent, as climbing stops at a null one.
        if (t->root_) t->root_->parent = nullptr;
        FreeNode(root);
    }

    // Restores the minimum of a node below it, borrowing from or merging with a sibling.
    static void Underflow(yBonsai* t, Node* n) {
        // The root is exempt from the minimum. With min_ 2, left 1 2 3, separator 4 and node 5
        // become left 1 2, separator 3 and node 4 5.
        while (n->parent && n->count < t->min_) {
            Node* p = n->parent;
            const int i = SlotInParent(n);
            Node* left = i > 0 ? p->child[i - 1] : nullptr;
            Node* right = i < p->count ? p->child[i + 1] : nullptr;
            if (left && left->count > t->min_) {
                // The separator comes down in front; the left sibling's last entry goes up.
                InsertEntry(n, 0, p->Entry(i - 1), p->SizeOf(i - 1));
                // The insert left a null slot 1. The old first child moves there, since it now
                // lies right of the separator, and slot 0 takes the sibling's last child.
                n->child[1] = n->child[0];
                SetChild(n, 0, left->child[left->count]);
                ReplaceEntry(p, i - 1, left->Entry(left->count - 1), left->SizeOf(left->count - 1));
                RemoveEntry(left, left->count - 1, true);
                return;
            }
            if (right && right->count > t->min_) {
                InsertEntry(n, n->count, p->Entry(i), p->SizeOf(i));
                // The mirror image: the sibling's first child becomes the last child here, so the
                // removal below drops the sibling's left slot.
                SetChild(n, n->count, right->child[0]);
                ReplaceEntry(p, i, right->Entry(0), right->SizeOf(0));
                RemoveEntry(right, 0, false);
                return;
            }
            if (left)
                Merge(left, i - 1, n);
            else if (right)
                Merge(n, i, right);
            else {
                // No sibling (a hand-built tree): an empty node gives its place to its only
                // child rather than losing it.
                if (n->count == 0) {
                    SetChild(p, i, n->child[0]);
                    FreeNode(n);
                }
                return;
            }
            // The parent has lost a separator and may be too small itself. The root only has to go
            // when it is empty; any other parent is handled by the next round.
            if (p == t->root_) {
                ShrinkRoot(t);
                return;
            }
            // Only the parent is used from here on, because a merge into the left sibling has
            // freed n.
            n = p;
        }
    }

    // Appends the separator p[sep] and all of r to l; r is freed and its slot removed.
    static void Merge(Node* l, int sep, Node* r) {
        // The result fits: a node below min_, the separator and a sibling with at most min_
        // entries make no more than 2 * min_, which does not exceed max_.
        Node* p = l->parent;
        InsertEntry(l, l->count, p->Entry(sep), p->SizeOf(sep));
        SetChild(l, l->count, r->child[0]);
        for (int j = 0; j < r->count; ++j) {
            InsertEntry(l, l->count, r->Entry(j), r->SizeOf(j));
            SetChild(l, l->count, r->child[j + 1]);
        }
        RemoveEntry(p, sep, true);
        FreeNode(r);
    }

    // An entry between two subtrees cannot simply go, since it separates them. It takes over the
    // bytes of its in-order neighbour, and the removal then happens where that neighbour was.
    static void DeleteAt(yBonsai* t, Node* n, int i) {
        Node* from = nullptr;
        int at = 0;
        if (n->child[i + 1] && n->child[i + 1]->count)
            LeftmostOf(n->child[i + 1], &from, &at);
        else if (n->child[i] && n->child[i]->count)
            RightmostOf(n->child[i], &from, &at);
        if (from) {
            // Replaced by its in-order neighbour, which is then removed from its own node.
            if (!ReplaceEntry(n, i, from->Entry(at), from->SizeOf(at))) return;
            n = from;
            i = at;
            if (n->child[i + 1] || n->child[i]) {
                // The call that really removes an entry also lowers count_, so returning here
                // counts the deletion once.
                DeleteAt(t, n, i);
                return;
            }
        }
        RemoveEntry(n, i, true);
        --t->count_;
        if (n == t->root_)
            ShrinkRoot(t);
        else
            Underflow(t, n);
    }

    // Checks links, tags, unused slots and entry sizes and adds up the entries in seen. Neither
    // min_ nor equal leaf depth is tested, so a sparse hand-built tree can pass.
    static long CheckNode(yBonsai* t, Node* n, Node* parent, int depth, int32_t* seen) {
        if (depth > kMaxDepth || n->tag != kNodeTag || n->tree != t || n->parent != parent) return -1;
        if (parent) {
            const int slot = SlotInParent(n);
            if (slot < 0 || slot > parent->count || n->count == 0) return -1;
        }
        if (n->count > t->max_ || n->used > n->capacity) return -1;
        for (int i = n->count + 1; i <= t->max_ + 1; ++i)
            if (n->child[i]) return -1;
        for (int i = 0; i < n->count; ++i) {
            if (n->offset[i] >= n->used) return -1;
            const uint32_t size = t->static_size_ ? t->static_size_ : t->oki_->EntrySize(n->Entry(i));
            if (n->offset[i] + size > n->used || size != n->SizeOf(i)) return -1;
        }
        *seen += n->count;
        for (int i = 0; i <= n->count; ++i)
            if (n->child[i] && CheckNode(t, n->child[i], n, depth + 1, seen) != 0) return -1;
        return 0;
    }

    static int32_t CountNode(const Node* n, int depth) {
        if (!n || depth > kMaxDepth) return 0;
        int32_t c = n->count;
        // Recounts from the nodes themselves instead of relying on count_.
        for (int i = 0; i <= n->count; ++i) c += CountNode(n->child[i], depth + 1);
        return c;
    }

    static void PrintNode(yBonsai* t, const Node* n, int depth) {
        if (!n || depth > kMaxDepth) return;
        // Child i is printed before entry i, so the output is in key order, with the depth passed
        // for indenting.
        for (int i = 0; i <= n->count; ++i) {
            PrintNode(t, n->child[i], depth + 1);
            if (i < n->count) t->oki_->Print(depth, n->Entry(i));
        }
    }
};

// Fewer than two entries per node are raised to two, the least that leaves an entry on each side
// of a split. min_ is computed from max_, so max_ must be declared before it in the class.
yBonsai::yBonsai(yOki* oki, uint16_t entries_per_node)
    : oki_(oki), max_(entries_per_node < 2 ? 2 : entries_per_node), min_(max_ / 2), static_size_(0) {
    // A fixed size is asked for once, with no entry, so such a yOki must answer a null pointer.
    if (oki_ && oki_->IsStaticSize()) static_size_ = oki_->EntrySize(nullptr);
}

yBonsai::~yBonsai() {
    DeleteAll();
    // The tree owns the yOki it was given.
    delete oki_;
}

void yBonsai::DeleteAll() {
    yBonsaiOps::FreeTree(root_);
    root_ = nullptr;
    count_ = 0;
}

long yBonsai::Add(const void* entry, bool duplicate_is_success) {
    if (!entry || !oki_) return -1;
    const uint32_t size = static_size_ ? static_size_ : oki_->EntrySize(entry);
    if (size == 0) return -1;
    if (!root_) {
        root_ = yBonsaiOps::NewNode(this);
        if (!root_) return -1;
        if (!yBonsaiOps::InsertEntry(root_, 0, entry, size)) {
            yBonsaiOps::FreeNode(root_);
            root_ = nullptr;
            return -1;
        }
        count_ = 1;
        return 0;
    }
    yBonsaiNode* node;
    int pos;
    // Mode 0 defines the order of the tree. For a duplicate the stored entry stays as it is, and
    // the flag only chooses the result.
    if (yBonsaiOps::Locate(this, entry, 0, &node, &pos)) return duplicate_is_success ? 0 : -1;
    if (!yBonsaiOps::InsertEntry(node, pos, entry, size)) return -1;
    ++count_;
    return yBonsaiOps::Split(this, node) ? 0 : -1;
}

long yBonsai::Find(const void* key, void* entry_out, uint16_t* size, long mode) {
    yBonsaiNode* node;
    int pos;
    if (!oki_ || !yBonsaiOps::Locate(this, key, mode, &node, &pos)) return -1;
    yBonsaiOps::CopyOut(this, node, pos, entry_out, size);
    return 0;
}

long yBonsai::Delete(const void* key, void* entry_out, uint16_t* size, long mode) {
    yBonsaiNode* node;
    int pos;
    if (!oki_ || !root_ || !yBonsaiOps::Locate(this, key, mode, &node, &pos)) return -1;
    // Copied out before the delete, which moves or overwrites the bytes.
    if (entry_out || size) yBonsaiOps::CopyOut(this, node, pos, entry_out, size);
    yBonsaiOps::DeleteAt(this, node, pos);
    return 0;
}

// On success the handle must go to FindByPartialKey_End; without a match it is null and the result
// is -1. Compare in the given mode must agree with the tree's order, so that matches lie side by
// side.
long yBonsai::FindByPartialKey_Start(yBonsaiPartial** handle, const void* key, long mode) {
    if (!handle) return -1;
    *handle = nullptr;
    if (!oki_) return -1;
    // The first entry in key order that compares equal: lower bound, then keep looking left.
    yBonsaiNode* best = nullptr;
    int best_index = 0;
    yBonsaiNode* n = root_;
    for (int depth = 0; n && depth <= kMaxDepth; ++depth) {
        int lo = 0, hi = n->count;
        while (lo < hi) {
            const int mid = lo + (hi - lo) / 2;
            if (oki_->Compare(key, n->Entry(mid), mode) > 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        // A match does not end the descent, as an earlier one may lie in the subtree to its left;
        // each later match replaces best. If a mode compares first letters, key a in the node aa,
        // ab, b gives lo = 0, and the search goes on left of aa.
        if (lo < n->count && oki_->Compare(key, n->Entry(lo), mode) == 0) {
            best = n;
            best_index = lo;
        }
        n = n->child[lo];
    }
    if (!best) return -1;
    *handle = new (std::nothrow) yBonsaiPartial{key, mode, best, best_index, false};
    return *handle ? 0 : -1;
}

long yBonsai::FindByPartialKey_Next(yBonsaiPartial* handle, void* entry_out, uint16_t* size) {
    if (!handle || handle->finished) return -1;
    yBonsaiOps::CopyOut(this, handle->node, handle->index, entry_out, size);
    // Looks one entry ahead: the last match is still returned with 0, and the call after it gives
    // -1.
    if (!yBonsaiOps::Next(&handle->node, &handle->index) ||
        oki_->Compare(handle->key, handle->node->Entry(handle->index), handle->mode) != 0)
        handle->finished = true;
    return 0;
}

void yBonsai::FindByPartialKey_End(yBonsaiPartial* handle) { delete handle; }

// Walks in key order and asks the yOki about each entry from position start on, counted from zero.
// To find the next hit, pass the returned position plus one.
long yBonsai::Search(long mode, long start, const void* key, void* entry_out, uint16_t* size, long* position) {
    yBonsaiNode* node;
    int index;
    if (!oki_ || !yBonsaiOps::First(this, &node, &index)) return -1;
    long at = 0;
    do {
        if (at >= start && oki_->Search(mode, key, node->Entry(index))) {
            yBonsaiOps::CopyOut(this, node, index, entry_out, size);
            if (position) *position = at;
            return 0;
        }
        ++at;
    } while (yBonsaiOps::Next(&node, &index));
    return -1;
}

long yBonsai::EntryByIndex(long index, void* entry_out, uint16_t* size) {
    yBonsaiNode* node;
    int at;
    if (index < 0 || index >= count_ || !yBonsaiOps::First(this, &node, &at)) return -1;
    // Steps from the first entry each time, so the cost grows with index; InOrderWalk is the
    // cheaper way to visit all entries.
    for (long i = 0; i < index; ++i)
        if (!yBonsaiOps::Next(&node, &at)) return -1;
    yBonsaiOps::CopyOut(this, node, at, entry_out, size);
    return 0;
}

long yBonsai::InOrderWalk(long (*callback)(const void* entry, void* context), void* context) {
    yBonsaiNode* node;
    int index;
    if (!callback || !yBonsaiOps::First(this, &node, &index)) return 0;
    do {
        // The callback sees the stored bytes in place and must not add or delete entries. A
        // nonzero result stops the walk and is passed on.
        if (const long r = callback(node->Entry(index), context)) return r;
    } while (yBonsaiOps::Next(&node, &index));
    return 0;
}

long yBonsai::Validate() {
    if (!oki_) return -1;
    if (!root_) return count_ == 0 ? 0 : -1;
    int32_t seen = 0;
    // The structure is checked first, because the walk below relies on sound links.
    if (yBonsaiOps::CheckNode(this, root_, nullptr, 0, &seen) != 0 || seen != count_) return -1;
    // Key order: each entry strictly after the one before (compared in place, any size).
    yBonsaiNode* node;
    int index;
    int32_t walked = 0;
    const uint8_t* previous = nullptr;
    if (yBonsaiOps::First(this, &node, &index)) {
        do {
            const uint8_t* entry = node->Entry(index);
            // Equal neighbours fail too, as Add does not store duplicates.
            if (previous && oki_->Compare(entry, previous, 0) <= 0) return -1;
            previous = entry;
            if (++walked > count_) return -1;
        } while (yBonsaiOps::Next(&node, &index));
    }
    return walked == count_ ? 0 : -1;
}

void yBonsai::Print() {
    if (oki_) yBonsaiOps::PrintNode(this, root_, 0);
}

// Takes over a ready-made tree whose inner parent links are already set; only the root's is
// cleared here. The nodes held before are not freed and stay with the caller.
void yBonsai::DEBUG_SetRoot(yBonsaiNode* node) {
    root_ = node;
    if (root_) root_->parent = nullptr;
    count_ = yBonsaiOps::CountNode(root_, 0);
}
