// SPDX-License-Identifier: Apache-2.0
// The processes of a scan across machines: MPI, where morvane-sim was
// built with it (MORVANE_SIM_MPI) and started by an MPI launcher.  Rank 0
// hands out point numbers and gathers the results; every other rank asks
// for work, computes it on its threads and sends each result back.  Only
// the thread that started MPI calls it (MPI_THREAD_FUNNELED); the workers
// of a rank never do.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace morvane::sim {

// Whether this build has MPI, and which (the library's version line).
bool mpiCompiledIn();
std::string mpiDescription();

// The number of processes an MPI launcher says it started (Open MPI's
// OMPI_COMM_WORLD_SIZE, the PMI_SIZE of MPICH's and Intel's launchers),
// -1 when a launcher is seen but says no size (PMIx), 0 when none is.
int launcherWorldSize();

class Cluster {
public:
    enum class Tag : int { Request = 1, Assign = 2, Result = 3, Finished = 4 };
    // What arrives at a rank: from a worker a request for `count` more
    // points, a result (point `index` and its text) or the word that it
    // has finished; from rank 0 an assignment (no points: no more work).
    struct Message {
        int source = 0;
        Tag tag = Tag::Request;
        int64_t count = 0;
        std::vector<int64_t> indices;
        int64_t index = 0;
        std::string text;
    };

    // Starts MPI; null with `error` set when it cannot be had.
    static std::unique_ptr<Cluster> start(std::string& error);
    virtual ~Cluster() = default;  // the MPI implementation finalises

    virtual int rank() const = 0;
    virtual int size() const = 0;
    // Ranks on this rank's machine (shared memory), this one included.
    virtual int ranksOnNode() const = 0;
    // Host names of the machines, in rank order, each once.
    virtual std::vector<std::string> machines() = 0;

    // Collective: every rank gets rank 0's value; rank 0 gets the sum of
    // every rank's value.
    virtual int64_t broadcast(int64_t value) = 0;
    virtual int64_t sum(int64_t value) = 0;
    // The next message for this rank, if one is waiting (never blocks).
    virtual bool poll(Message& message) = 0;
    virtual void request(int64_t count) = 0;                              // to rank 0
    virtual void assign(int rank, const std::vector<int64_t>& indices) = 0;
    virtual void result(int64_t index, const std::string& text) = 0;      // to rank 0
    virtual void finished() = 0;                                          // to rank 0
};

}  // namespace morvane::sim
