// The libraries' shared precompiled nlohmann/json is built from this target (cmake/QelPch.cmake).
