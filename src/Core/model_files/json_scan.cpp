// The size of a parsed schema.json as skops's walks see it (ExpandedSize).
#include "Core/model_files/json_scan.hpp"

#include <algorithm>

namespace model_files {

unsigned long long ExpandedSize::total(std::string& fault) {
    const std::uint32_t n_occ = static_cast<std::uint32_t>(local_.size());

    // The ids: occurrences sorted by hash, each run of one hash one id.
    std::vector<std::uint32_t> occ(n_occ - 1);
    for (std::uint32_t o = 1; o < n_occ; ++o) occ[o - 1] = o;
    std::sort(occ.begin(), occ.end(), [&](std::uint32_t a, std::uint32_t b) {
        return key_[a].hash != key_[b].hash ? key_[a].hash < key_[b].hash : a < b;
    });
    // occ_start[i] is where id i's run begins; a tree without ids has none.
    std::vector<std::uint32_t> id_of(n_occ, kNone), occ_start;
    if (!occ.empty()) occ_start.push_back(0);
    for (std::uint32_t p = 0; p < occ.size(); ++p) {
        const Key& k = key_[occ[p]];
        if (p > 0 && k.hash == key_[occ[p - 1]].hash) {
            const Key& first = key_[occ[occ_start.back()]];
            const int eq = k.id == first.id ? 1 : PyObject_RichCompareBool(k.id, first.id, Py_EQ);
            if (eq < 0) PyErr_Clear();
            if (eq != 1) {
                fault = "the __id__ values " + short_repr(first.id) + " and " + short_repr(k.id) +
                        " differ but hash alike";
                return 0;
            }
        } else if (p > 0) {
            occ_start.push_back(p);
        }
        id_of[occ[p]] = static_cast<std::uint32_t>(occ_start.size() - 1);
    }
    occ_start.push_back(static_cast<std::uint32_t>(occ.size()));
    const std::uint32_t n_ids = static_cast<std::uint32_t>(occ_start.size() - 1);
    id_of_ = id_of;
    occ_ = occ;
    occ_start_ = occ_start;

    // The ids each occurrence holds, grouped by occurrence.
    std::vector<std::uint32_t> edge_start(n_occ + 1, 0), held(n_occ - 1);
    for (std::uint32_t o = 1; o < n_occ; ++o) ++edge_start[owner_[o] + 1];
    for (std::uint32_t o = 0; o < n_occ; ++o) edge_start[o + 1] += edge_start[o];
    {
        std::vector<std::uint32_t> next(edge_start.begin(), edge_start.end() - 1);
        for (std::uint32_t o = 1; o < n_occ; ++o) held[next[owner_[o]]++] = id_of[o];
    }
    auto occurrence_size = [&](std::uint32_t o, const std::vector<unsigned long long>& size) {
        unsigned long long s = local_[o];
        for (std::uint32_t k = edge_start[o]; k < edge_start[o + 1]; ++k) s = sat_add(s, size[held[k]]);
        return s;
    };

    // Depth first over the ids: an id is sized once every id its
    // occurrences hold is.
    enum : unsigned char { kNew, kOpen, kDone };
    std::vector<unsigned char> state(n_ids, kNew);
    std::vector<unsigned long long> size(n_ids, 0);
    struct Frame {
        std::uint32_t id, pos, edge;          // the occurrence (a place in occ) and the edge next looked at
    };
    auto frame = [&](std::uint32_t id) { return Frame{id, occ_start[id], edge_start[occ[occ_start[id]]]}; };
    std::vector<Frame> stack;
    for (std::uint32_t start = 0; start < n_ids; ++start) {
        if (state[start] != kNew) continue;
        state[start] = kOpen;
        stack.push_back(frame(start));
        while (!stack.empty()) {
            Frame& f = stack.back();
            bool pushed = false;
            while (!pushed && f.pos < occ_start[f.id + 1]) {
                const std::uint32_t o = occ[f.pos];
                if (f.edge == edge_start[o + 1]) {
                    if (++f.pos < occ_start[f.id + 1]) f.edge = edge_start[occ[f.pos]];
                    continue;
                }
                const std::uint32_t next = held[f.edge++];
                if (state[next] == kDone) continue;
                if (state[next] == kOpen) {
                    fault = "the node of __id__ " + short_repr(key_[occ[occ_start[next]]].id) +
                            " holds a node of the same __id__";
                    return 0;
                }
                state[next] = kOpen;
                stack.push_back(frame(next));      // f is not used past this point
                pushed = true;
            }
            if (pushed) continue;
            const std::uint32_t id = f.id;
            unsigned long long s = 0;
            for (std::uint32_t p = occ_start[id]; p < occ_start[id + 1]; ++p)
                s = std::max(s, occurrence_size(occ[p], size));
            size[id] = s;
            state[id] = kDone;
            stack.pop_back();
        }
    }
    return occurrence_size(kRoot, size);
}

}  // namespace model_files
