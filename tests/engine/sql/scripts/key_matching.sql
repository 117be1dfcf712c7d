-- Keys that need the collation (accents, mixed types) still match and group.
CREATE TABLE k1 (s STRING(10), n INTEGER);
CREATE TABLE k2 (s STRING(10), n STRING(10));
INSERT INTO k1 VALUES ('é', 1);
INSERT INTO k1 VALUES ('e', 2);
INSERT INTO k1 VALUES ('É', 3);
INSERT INTO k1 VALUES ('é', 4);
INSERT INTO k2 VALUES ('é', '1');
INSERT INTO k2 VALUES ('e', '2');
INSERT INTO k2 VALUES ('x', '3');

-- An Integer key meets a String key: the values are compared, not the bytes.
SELECT k1.s, k2.s FROM k1 JOIN k2 ON k1.n = k2.n ORDER BY k2.s;
> e|e
> é|é
> É|x
SELECT k1.n FROM k1 JOIN k2 ON k1.s = k2.s ORDER BY k1.n;
> 1
> 2
> 4
SELECT s, COUNT(*) FROM k1 GROUP BY s;
> e|1
> é|2
> É|1
SELECT DISTINCT s FROM k1 ORDER BY s;
> e
> é
> É
SELECT s FROM k1 UNION SELECT s FROM k2;
> é
> e
> É
> x
