#pragma once

#include <string_view>

namespace hoardline::test_support {

// Created by the test user itself, so that the view's definer is a user a restore can recreate.
inline constexpr std::string_view SAMPLE_SCHEMA_SQL = R"sql(
CREATE TABLE customers (
    id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
    name VARCHAR(100) NOT NULL,
    email VARCHAR(190) NOT NULL UNIQUE,
    created_at DATETIME NOT NULL
) ENGINE=InnoDB;
CREATE TABLE orders (
    id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
    customer_id INT NOT NULL,
    total DECIMAL(10,2) NOT NULL,
    placed_at DATETIME NOT NULL,
    note TEXT NULL,
    CONSTRAINT orders_customer FOREIGN KEY (customer_id) REFERENCES customers (id)
) ENGINE=InnoDB;
INSERT INTO customers (name, email, created_at) VALUES
    ('Ada Park', 'ada@example.test', '2024-01-05 09:30:00'),
    ('Björn Ek', 'bjorn@example.test', '2024-02-11 14:00:00'),
    ('Chidi Obi', 'chidi@example.test', '2024-03-20 08:15:00');
INSERT INTO orders (customer_id, total, placed_at, note) VALUES
    (1, 19.99, '2024-04-01 10:00:00', NULL),
    (1, 5.00, '2024-04-03 16:20:00', 'gift wrap'),
    (2, 120.50, '2024-04-07 11:45:00', 'tab\there');
CREATE VIEW customer_totals AS
    SELECT c.id AS customer_id, c.name AS name, COUNT(o.id) AS order_count, COALESCE(SUM(o.total), 0) AS total_spent
    FROM customers c LEFT JOIN orders o ON o.customer_id = c.id
    GROUP BY c.id, c.name;
)sql";

} // namespace hoardline::test_support
