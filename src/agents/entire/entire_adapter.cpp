namespace zelkor_precommit::agents::entire {
} // namespace zelkor_precommit::agents::entire
