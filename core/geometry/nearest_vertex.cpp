/*
 * Both NearestVertex forms hand NearestOf an accessor for the mesh's points and a range of
 * indices: either the caller's candidate list, or the range 0..n-1 that steps over masked vertices
 * while it is walked, so the masked search builds no index list.
 */
#include "core/geometry/nearest_vertex.h"

#include "core/geometry/mesh_measures.h"

namespace {

// Vertex i of mesh as a point.
struct MeshPointAt {
    const ObjectMesh& mesh;
    cv::Vec3d operator()(size_t i) const { return cv::Vec3d(mesh.x[i], mesh.y[i], mesh.z[i]); }
};

// The indices 0..count-1 in order, without those whose entry in skip is true.
class UnskippedIndices {
public:
    UnskippedIndices(size_t count, const std::vector<bool>* skip) : count_(count), skip_(skip) {}
    class Iterator {
    public:
        // Settling at construction puts begin() on the first unskipped index; end() sits at
        // count_, where Settle stops.
        Iterator(const UnskippedIndices& range, size_t at) : range_(range), at_(at) { Settle(); }
        size_t operator*() const { return at_; }
        Iterator& operator++()
        {
            ++at_;
            Settle();
            return *this;
        }
        // Position alone decides equality; a trailing run of skipped indices settles at count_ and
        // so still reaches end().
        bool operator!=(const Iterator& other) const { return at_ != other.at_; }

    private:
        void Settle()
        {
            while (at_ < range_.count_ && range_.Skipped(at_))
                ++at_;
        }
        const UnskippedIndices& range_;
        size_t at_;
    };
    Iterator begin() const { return Iterator(*this, 0); }
    Iterator end() const { return Iterator(*this, count_); }

private:
    // Indices past the end of skip are kept: with n = 5 and skip = {true, false}, the search
    // visits 1, 2, 3 and 4.
    bool Skipped(size_t i) const { return skip_ != nullptr && i < skip_->size() && (*skip_)[i]; }
    size_t count_;
    const std::vector<bool>* skip_;
};

}  // namespace

NearestVertexResult NearestVertex(const ObjectMesh& mesh, const cv::Vec3d& query, const std::vector<bool>* skip,
                                  double below)
{
    const size_t n = VertexCountOf(mesh);
    return NearestOf(MeshPointAt{mesh}, UnskippedIndices(n, skip), query, below);
}

NearestVertexResult NearestVertex(const ObjectMesh& mesh, const cv::Vec3d& query, const std::vector<size_t>& candidates,
                                  double below)
{
    return NearestOf(MeshPointAt{mesh}, candidates, query, below);
}
