#!/usr/bin/env python3
"""Writes typical_https_urls.txt: 1,000 https URLs with a host, a path and a query, the kind a
web application's pages and API calls use. Seeded, so the list is the same on every run."""
import pathlib
import random

HOSTS = ["app.qel.example", "www.example.com", "api.example.org", "cdn.example.net",
         "docs.example.com", "shop.example.co.uk", "login.example.com", "static.example.io",
         "mail.example.org", "news.example.com", "auth.qel.example", "files.example.net"]
WORDS = ["workspace", "projects", "board", "settings", "users", "profile", "search", "items",
         "orders", "v1", "v2", "api", "assets", "images", "docs", "guide", "team", "inbox",
         "messages", "threads", "reports", "2024", "export", "billing", "invoices", "help"]
KEYS = ["view", "filter", "page", "sort", "q", "lang", "ref", "utm_source", "id", "tab",
        "limit", "offset", "session", "token", "mode"]
VALUES = ["kanban", "open", "closed", "2", "17", "asc", "desc", "en-US", "ko", "newsletter",
          "grid", "list", "a1b2c3d4", "true", "false", "summer+sale", "3f9c2e7a-1b4d-4e8a"]


def url(rng: random.Random) -> str:
    segments = [rng.choice(WORDS) if rng.random() < 0.7 else str(rng.randint(1, 99999))
                for _ in range(rng.randint(1, 5))]
    path = "/" + "/".join(segments)
    if rng.random() < 0.2:
        path += rng.choice([".html", ".json", ".png", "/"])
    query = "&".join(f"{rng.choice(KEYS)}={rng.choice(VALUES)}" for _ in range(rng.randint(1, 4)))
    return f"https://{rng.choice(HOSTS)}{path}?{query}"


def main() -> None:
    rng = random.Random(20241215)
    out = pathlib.Path(__file__).with_name("typical_https_urls.txt")
    out.write_text("".join(url(rng) + "\n" for _ in range(1000)))


if __name__ == "__main__":
    main()
