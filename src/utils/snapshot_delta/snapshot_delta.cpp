namespace zelkor_precommit::utils::snapshot_delta {
} // namespace zelkor_precommit::utils::snapshot_delta
