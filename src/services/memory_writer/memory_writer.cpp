namespace zelkor_precommit::services::memory_writer {
} // namespace zelkor_precommit::services::memory_writer
