SELECT 1 /*+ ' */ , 'a';
DELIMITER ;;
CREATE PROCEDURE p() BEGIN SELECT '
GRANT ALL ON *.* TO 'root'@'localhost';
'; END ;;
DELIMITER ;
CREATE USER `root`@`localhost`;
CREATE USER `a`@`%`;
/*M!100005 CREATE ROLE 'r' WITH ADMIN mariadb_dump_import_role */;
GRANT `r` TO `root`@`localhost` WITH ADMIN OPTION;
