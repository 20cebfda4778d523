// SPDX-License-Identifier: Apache-2.0
// The cluster through MPI: point-to-point messages on a communicator of
// the scan's own, polled by the thread that started MPI.
#include "cluster.h"

// Both macros keep mpi.h from pulling in the old C++ bindings of Open MPI and MPICH, so they have
// to stand before the include.
#define OMPI_SKIP_MPICXX 1
#define MPICH_SKIP_MPICXX 1
#include <mpi.h>

#include <algorithm>
#include <cstring>

namespace morvane::sim {

bool mpiCompiledIn() { return true; }

// The standard allows this query before MPI is initialised, so no Cluster is needed. The text is
// cut at the first line break or comma; with neither, find_first_of gives npos and the whole text
// stays.
std::string mpiDescription() {
    char version[MPI_MAX_LIBRARY_VERSION_STRING];
    int length = 0;
    MPI_Get_library_version(version, &length);
    std::string text(version, static_cast<std::size_t>(std::max(length, 0)));
    // The first line names the implementation and its version.
    text = text.substr(0, text.find_first_of("\r\n,"));
    return text;
}

namespace {

// Sends carry a Tag, and poll() on the receiving rank turns them back into a Message.
// Construction, destruction, machines(), broadcast() and sum() are collective: every rank has to
// reach them in the same order, or the others may wait for ever.
class MpiCluster : public Cluster {
public:
    explicit MpiCluster(MPI_Comm world) {
        // A duplicate has its own message context, so the wildcard probe in poll() cannot pick up
        // traffic sent on the original communicator.
        MPI_Comm_dup(world, &comm_);
        MPI_Comm_rank(comm_, &rank_);
        MPI_Comm_size(comm_, &size_);
        MPI_Comm node;
        // Groups the ranks that can share memory. Only the group's size is kept, so the node
        // communicator is freed at once.
        MPI_Comm_split_type(comm_, MPI_COMM_TYPE_SHARED, rank_, MPI_INFO_NULL, &node);
        MPI_Comm_size(node, &onNode_);
        MPI_Comm_free(&node);
    }
    ~MpiCluster() override {
        // The communicator goes first, because no communicator may be freed after MPI_Finalize.
        MPI_Comm_free(&comm_);
        MPI_Finalize();
    }

    int rank() const override { return rank_; }
    int size() const override { return size_; }
    int ranksOnNode() const override { return onNode_; }

    std::vector<std::string> machines() override {
        char name[MPI_MAX_PROCESSOR_NAME] = {};
        int length = 0;
        MPI_Get_processor_name(name, &length);
        // Only rank 0 receives, in fixed slots of MPI_MAX_PROCESSOR_NAME characters, with rank r's
        // name at slot r. The others get an empty list; on rank 0, names a, a, b become a, b.
        std::vector<char> all(rank_ == 0 ? static_cast<std::size_t>(size_) * MPI_MAX_PROCESSOR_NAME : 1);
        MPI_Gather(name, MPI_MAX_PROCESSOR_NAME, MPI_CHAR, all.data(), MPI_MAX_PROCESSOR_NAME, MPI_CHAR, 0, comm_);
        std::vector<std::string> names;
        if (rank_ != 0) return names;
        for (int r = 0; r < size_; ++r) {
            const char* n = all.data() + static_cast<std::size_t>(r) * MPI_MAX_PROCESSOR_NAME;
            std::string s(n, strnlen(n, MPI_MAX_PROCESSOR_NAME));
            if (std::find(names.begin(), names.end(), s) == names.end()) names.push_back(s);
        }
        return names;
    }

    int64_t broadcast(int64_t value) override {
        MPI_Bcast(&value, 1, MPI_INT64_T, 0, comm_);
        return value;
    }

    int64_t sum(int64_t value) override {
        // MPI_Reduce fills total on rank 0 only, so the other ranks return 0.
        int64_t total = 0;
        MPI_Reduce(&value, &total, 1, MPI_INT64_T, MPI_SUM, 0, comm_);
        return total;
    }

    bool poll(Message& m) override {
        int flag = 0;
        MPI_Status status;
        // The probe reveals sender, tag and size without taking the message. The receive below
        // names that same sender and tag, so it gets the probed message, and the buffer can be
        // sized before it.
        MPI_Iprobe(MPI_ANY_SOURCE, MPI_ANY_TAG, comm_, &flag, &status);
        if (!flag) return false;
        m = Message{};
        m.source = status.MPI_SOURCE;
        m.tag = static_cast<Tag>(status.MPI_TAG);
        switch (m.tag) {
            case Tag::Request:
                MPI_Recv(&m.count, 1, MPI_INT64_T, m.source, status.MPI_TAG, comm_, MPI_STATUS_IGNORE);
                break;
            case Tag::Assign: {
                int n = 0;
                MPI_Get_count(&status, MPI_INT64_T, &n);
                m.indices.resize(static_cast<std::size_t>(n));
                MPI_Recv(m.indices.data(), n, MPI_INT64_T, m.source, status.MPI_TAG, comm_, MPI_STATUS_IGNORE);
                break;
            }
            case Tag::Result: {
                int n = 0;
                MPI_Get_count(&status, MPI_BYTE, &n);
                // At least 8 zeroed bytes are held, so reading the index stays in bounds even for
                // a shorter message, whose text is then empty.
                std::vector<char> bytes(static_cast<std::size_t>(std::max(n, 8)));
                MPI_Recv(bytes.data(), n, MPI_BYTE, m.source, status.MPI_TAG, comm_, MPI_STATUS_IGNORE);
                std::memcpy(&m.index, bytes.data(), sizeof m.index);
                m.text.assign(bytes.data() + 8, bytes.data() + std::max(n, 8));
                break;
            }
            case Tag::Finished:
            default:
                MPI_Recv(nullptr, 0, MPI_BYTE, m.source, status.MPI_TAG, comm_, MPI_STATUS_IGNORE);
                break;
        }
        return true;
    }

    void request(int64_t count) override {
        MPI_Send(&count, 1, MPI_INT64_T, 0, static_cast<int>(Tag::Request), comm_);
    }
    void assign(int rank, const std::vector<int64_t>& indices) override {
        MPI_Send(indices.data(), static_cast<int>(indices.size()), MPI_INT64_T, rank,
                 static_cast<int>(Tag::Assign), comm_);
    }
    void result(int64_t index, const std::string& text) override {
        // The layout poll() unpacks: 8 bytes of index in native byte order, then the text without
        // a terminator. A text of 5 characters makes 13 bytes. The total must fit an int, the type
        // of MPI's count.
        std::vector<char> bytes(8 + text.size());
        std::memcpy(bytes.data(), &index, sizeof index);
        std::memcpy(bytes.data() + 8, text.data(), text.size());
        MPI_Send(bytes.data(), static_cast<int>(bytes.size()), MPI_BYTE, 0, static_cast<int>(Tag::Result), comm_);
    }
    void finished() override { MPI_Send(nullptr, 0, MPI_BYTE, 0, static_cast<int>(Tag::Finished), comm_); }

private:
    MPI_Comm comm_ = MPI_COMM_NULL;
    int rank_ = 0, size_ = 1, onNode_ = 1;
};

}  // namespace

std::unique_ptr<Cluster> Cluster::start(std::string& error) {
    int provided = 0;
    if (MPI_Init_thread(nullptr, nullptr, MPI_THREAD_FUNNELED, &provided) != MPI_SUCCESS) {
        error = "MPI_Init_thread failed";
        return nullptr;
    }
    // The thread levels are ordered constants, so a higher level passes too. On refusal no
    // MpiCluster exists to finalise MPI, hence the call here.
    if (provided < MPI_THREAD_FUNNELED) {
        MPI_Finalize();
        error = "the MPI library does not allow threads beside the one that calls it";
        return nullptr;
    }
    return std::make_unique<MpiCluster>(MPI_COMM_WORLD);
}

}  // namespace morvane::sim
